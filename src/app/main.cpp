/*
 * Constructs the application and program objects, then returns what KalvoraProgram::run returns,
 * handing it createAll.
 */
#include "KalvoraApplication.h"
#include "KalvoraProgram.h"

int main(int argc, char **argv)
{
    KalvoraApplication app(argc, argv);
    KalvoraProgram program;
    return KalvoraProgram::run([&program] { program.createAll(); });
}

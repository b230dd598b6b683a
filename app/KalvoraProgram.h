#pragma once

#include <functional>
#include <memory>
#include <vector>

class QObject;

// Owns the program's one instance of every form and of the data module: creates them in their
// fixed order, binds the global references, and frees them last-first.
class KalvoraProgram
{
public:
    KalvoraProgram();
    ~KalvoraProgram();

    void createAll();

    // Start-up around the message loop: an error while creating ends with exit code 1 after the
    // error display has shown it; a normal close of the main window returns 0.
    static int run(const std::function<void()> &create);

private:
    std::vector<std::unique_ptr<QObject>> m_instances;
};

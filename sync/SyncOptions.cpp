/*
 * Reads wkalvora-sync's command line into SyncOptions and builds its help text from the same
 * option list. parse() refuses a password argument first, lets QCommandLineParser parse, returns
 * early for --help, then checks company, user, days and the password source in that order,
 * throwing AppError with a message about the first problem. The password comes from a file, whose
 * permissions are checked on Unix before it is opened, else from the environment variable named by
 * passwordVariable.
 */
#include "sync/SyncOptions.h"

#include "orders/OrderSync.h"
#include "platform/AppError.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// addOptions registers the options and parse reads them by these same names, so a name changes in
// one place only.
const QString companyOption = QStringLiteral("company");
const QString userOption = QStringLiteral("user");
const QString passwordFileOption = QStringLiteral("password-file");
const QString daysOption = QStringLiteral("days");
const QString fetchOnlyOption = QStringLiteral("fetch-only");
const QString jsonOption = QStringLiteral("json");
const QString helpOption = QStringLiteral("help");

void addOptions(QCommandLineParser &parser)
{
    // Single-dash words are long options here: -company works like --company, and -h is matched as
    // the name "h".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({companyOption, QStringLiteral("Compania (nume_firma din directorul de companii)."),
                      QStringLiteral("companie")});
    parser.addOption({userOption, QStringLiteral("Utilizatorul KYV in numele caruia se importa."), QStringLiteral("user")});
    parser.addOption({passwordFileOption,
                      QStringLiteral("Fisierul cu parola (prima linie), citibil doar de proprietar (chmod 600). "
                                     "Fara el, parola se ia din variabila de mediu %1.")
                          .arg(SyncOptions::passwordVariable),
                      QStringLiteral("fisier")});
    // With a default value, parser.value() gives OrderSync::defaultDays when --days is absent, so
    // the number check below always has text to read.
    parser.addOption({daysOption,
                      QStringLiteral("Se importa comenzile confirmate in ultimele N zile, pana azi (implicit %1).")
                          .arg(OrderSync::defaultDays),
                      QStringLiteral("N"), QString::number(OrderSync::defaultDays)});
    parser.addOption({fetchOnlyOption, QStringLiteral("Doar preia comenzile noi, fara import.")});
    parser.addOption({jsonOption, QStringLiteral("Scrie rezultatul ca un singur obiect JSON (pentru monitorizare).")});
    parser.addOption({{QStringLiteral("h"), helpOption}, QStringLiteral("Afiseaza acest ajutor.")});
}

// A password typed on the command line is visible to every user of the machine (ps, /proc), and
// it would stay in the scheduler's configuration: it is refused before anything else is read.
bool namesPassword(const QString &argument)
{
    // The single-dash forms are refused too, because this parser takes them as long options; "-p"
    // is refused as a short form.
    return argument == QLatin1String("--password") || argument == QLatin1String("-password")
        || argument.startsWith(QLatin1String("--password=")) || argument.startsWith(QLatin1String("-password="))
        || argument == QLatin1String("-p");
}

QString required(const QCommandLineParser &parser, const QString &option)
{
    const QString value = parser.value(option).trimmed();
    // A value made only of blanks is trimmed to empty and counts as missing.
    if (value.isEmpty())
        throw AppError(QStringLiteral("Lipseste optiunea --%1.").arg(option));
    return value;
}

} // namespace

SyncOptions SyncOptions::parse(const QStringList &arguments)
{
    // mid(1) skips the program's own name. The check runs before parsing, so a password argument
    // gets this message rather than a parser error about an unknown option.
    for (const QString &argument : arguments.mid(1)) {
        if (namesPassword(argument))
            throw AppError(QStringLiteral("Parola nu se da in linia de comanda, unde o pot citi toti utilizatorii "
                                          "calculatorului: folositi --password-file (fisier cu drepturi 600) sau "
                                          "variabila de mediu %1.")
                               .arg(passwordVariable));
    }
    QCommandLineParser parser;
    addOptions(parser);
    // parse() fails on unknown options and on options missing their value.
    if (!parser.parse(arguments))
        throw AppError(parser.errorText() + QStringLiteral(" (wkalvora-sync --help arata optiunile)"));
    SyncOptions options;
    // Help returns before company, user and password are required, so --help works on its own.
    if (parser.isSet(helpOption)) {
        options.help = true;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        throw AppError(QStringLiteral("Argument necunoscut: %1 (wkalvora-sync --help arata optiunile).")
                           .arg(parser.positionalArguments().constFirst()));
    options.company = required(parser, companyOption);
    options.user = required(parser, userOption);
    bool isNumber = false;
    // toInt() fails on empty text, non-digits and values past int. "-1" is a number but below 0,
    // and "abc" is not a number; both are refused.
    options.days = parser.value(daysOption).toInt(&isNumber);
    if (!isNumber || options.days < 0 || options.days > 36500)
        throw AppError(QStringLiteral("--days cere un numar de zile intre 0 si 36500, nu \"%1\".").arg(parser.value(daysOption)));
    options.fetchOnly = parser.isSet(fetchOnlyOption);
    options.json = parser.isSet(jsonOption);

    // The file wins over the environment variable when both are given.
    if (parser.isSet(passwordFileOption)) {
        options.password = passwordFromFile(parser.value(passwordFileOption));
    } else if (qEnvironmentVariableIsSet(passwordVariable.toLatin1().constData())) {
        // The variable functions take a char pointer, hence the Latin-1 conversion of the name.
        options.password = qEnvironmentVariable(passwordVariable.toLatin1().constData());
    } else {
        throw AppError(QStringLiteral("Lipseste parola: dati --password-file sau variabila de mediu %1.").arg(passwordVariable));
    }
    return options;
}

QString SyncOptions::passwordFromFile(const QString &path)
{
    QFile file(path);
#ifdef Q_OS_UNIX
    struct stat status {};
    // stat() fails when the file is missing or its directory cannot be searched.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw AppError(QStringLiteral("Fisierul cu parola %1 nu exista sau nu poate fi citit.").arg(path));
    // Any group or other bit is refused: mode 0600 or 0400 passes, 0640 does not.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw AppError(QStringLiteral("Fisierul cu parola %1 are drepturi %2: il pot citi si alti utilizatori. "
                                      "Lasati-l doar proprietarului (chmod 600 %1).")
                           .arg(path, QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
#endif
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Fisierul cu parola %1 nu poate fi citit: %2.").arg(path, file.errorString()));
    // Only the first line is read; later lines are ignored.
    QByteArray line = file.readLine();
    // Strips trailing LF and CR in any order, so "secret\r\n" yields "secret"; spaces stay part of
    // the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // An empty first line is refused even when later lines hold text.
    if (line.isEmpty())
        throw AppError(QStringLiteral("Fisierul cu parola %1 este gol.").arg(path));
    return QString::fromUtf8(line);
}

QString SyncOptions::helpText()
{
    // A fresh parser with the same options, so the help lists exactly what parse() accepts.
    QCommandLineParser parser;
    addOptions(parser);
    QString text = QStringLiteral(
        "wkalvora-sync: preia comenzile noi din Kalvora in jurnal si importa in KYV comenzile din ultimele zile\n"
        "care nu au inca document, fara fereastra (pentru rulare programata).\n\n"
        "Utilizare: wkalvora-sync --company COMPANIE --user USER [--password-file FISIER] [--days N]\n"
        "                         [--fetch-only] [--json]\n\n");
    const QString options = parser.helpText();
    // The generated text starts with its own usage line, which the usage above replaces; when
    // "Options:" is not found, the whole text is kept.
    const qsizetype at = options.indexOf(QStringLiteral("Options:"));
    text += at >= 0 ? options.mid(at) : options;
    // The codes listed match the values of SyncExitCode.
    text += QStringLiteral(
        "\nParola: niciodata in linia de comanda; din --password-file (prima linie; fisierul trebuie sa fie\n"
        "citibil doar de proprietar, chmod 600) sau din variabila de mediu %1.\n"
        "Directorul de companii se gaseste ca in wKalvora: PGHOST/PGPORT sau PGSERVICE, parola utilizatorului\n"
        "kyv din PGPASSFILE sau ~/.pgpass.\n\n"
        "Coduri de iesire:\n"
        "  0  totul preluat si importat\n"
        "  1  terminat, dar unele comenzi nu s-au putut importa (motivul e in errLaImport)\n"
        "  2  nu a putut rula: optiuni, parola, login, configurare, serviciul de comenzi sau baza de date\n"
        "     (mesajul e pe stderr)\n"
        "  3  o alta preluare sau import ruleaza pentru aceeasi companie; nu s-a schimbat nimic\n"
        "  4  oprit de un semnal (SIGINT, SIGTERM) intre doua pagini sau doua comenzi\n")
                .arg(passwordVariable);
    return text;
}

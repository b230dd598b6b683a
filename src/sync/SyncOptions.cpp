/*
 * Reads the command line of wkalvora-sync into SyncOptions and builds the text of --help. parse
 * first walks the raw arguments with checkArguments, which refuses any argument that names a
 * password or that the option lists do not know. This way no message from QCommandLineParser,
 * which repeats what it did not know, can show one. Only then does a QCommandLineParser filled by
 * addOptions read the values, which parse checks against each other and against their ranges. The
 * password comes last, from passwordFromFile or the environment. helpText fills its own parser
 * with the same addOptions, so it lists the options that parse declares.
 */
#include "SyncOptions.h"

#include "CompaniesSync.h"
#include "ErpSession.h"
#include "OrderSync.h"
#include "AppError.h"
#include "SafeFileRead.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// Option names without their dashes. checkArguments compares arguments with these same constants,
// so renaming one here changes both the declared option and the accepted argument.
const QString companyOption = QStringLiteral("company");
const QString allCompaniesOption = QStringLiteral("all-companies");
const QString jobsOption = QStringLiteral("jobs");
const QString userOption = QStringLiteral("user");
const QString passwordFileOption = QStringLiteral("password-file");
const QString daysOption = QStringLiteral("days");
const QString fetchOnlyOption = QStringLiteral("fetch-only");
const QString recheckOption = QStringLiteral("recheck");
const QString noRecheckOption = QStringLiteral("no-recheck");
const QString jsonOption = QStringLiteral("json");
const QString verboseOption = QStringLiteral("verbose");
const QString helpOption = QStringLiteral("help");

// Appended to refusals: it starts with a space and carries the sentence's full stop.
const QString seeHelp = QStringLiteral(" (wkalvora-sync --help arata optiunile).");

// What keeps the password file to its owner, and how a run is stopped, as each system has them.
#ifdef _WIN32
const QString ownerOnly = QStringLiteral("pastrat in profilul utilizatorului (de exemplu in %APPDATA%)");
// On Windows this explanation in the help text runs onto a second line; elsewhere it is the same
// text as ownerOnly.
const QString ownerOnlyWhy = ownerOnly + QStringLiteral(", pe care Windows\nil lasa doar lui si administratorilor");
const QString stopSignals = QStringLiteral("Ctrl+C sau Ctrl+Break");
#else
const QString ownerOnly = QStringLiteral("citibil doar de proprietar (chmod 600)");
const QString ownerOnlyWhy = ownerOnly;
const QString stopSignals = QStringLiteral("un semnal: SIGINT, SIGTERM");
#endif

// Declares every option with its Romanian description, default values included; both parse and
// helpText call it, on parsers of their own.
void addOptions(QCommandLineParser &parser)
{
    // With ParseAsLongOptions, "-company" reads as "--company" and "-h" as the option named "h".
    // checkArguments strips one or two dashes so that it sees the same names.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({companyOption,
                      QStringLiteral("Compania (nume_firma din directorul de companii). Data de mai multe ori, "
                                     "rularea le serveste pe toate, ca --all-companies."),
                      QStringLiteral("companie")});
    parser.addOption({allCompaniesOption,
                      QStringLiteral("Toate companiile active din directorul de companii, pe runde impartite cu "
                                     "celelalte rulari indreptate spre acelasi director (pe acest calculator sau "
                                     "pe altele): fiecare companie o data pe runda, cea servita cel mai demult "
                                     "prima.")});
    // The default "1" means parser.value always returns text for --jobs, so boundedNumber has
    // something to check even when the option is absent.
    parser.addOption({jobsOption,
                      QStringLiteral("Cate companii serveste rularea deodata (1-%1, implicit 1).").arg(CompaniesSync::maxJobs),
                      QStringLiteral("N"), QStringLiteral("1")});
    parser.addOption({userOption, QStringLiteral("Utilizatorul KYV in numele caruia se importa."), QStringLiteral("user")});
    parser.addOption({passwordFileOption,
                      QStringLiteral("Fisierul cu parola (prima linie), %1. "
                                     "Fara el, parola se ia din variabila de mediu %2.")
                          .arg(ownerOnly, SyncOptions::passwordVariable),
                      QStringLiteral("fisier")});
    // The default is OrderSync::defaultDays written as a number, so an absent --days passes
    // boundedNumber like a given one.
    parser.addOption({daysOption,
                      QStringLiteral("Se importa comenzile confirmate in ultimele N zile, pana azi (implicit %1).")
                          .arg(OrderSync::defaultDays),
                      QStringLiteral("N"), QString::number(OrderSync::defaultDays)});
    parser.addOption({fetchOnlyOption, QStringLiteral("Doar preia comenzile noi (si reverifica, cand e cazul), fara import.")});
    parser.addOption({recheckOption, QStringLiteral("Reverifica acum comenzile recente, oricand a fost ultima reverificare.")});
    parser.addOption({noRecheckOption, QStringLiteral("Nu reverifica in aceasta rulare. Fara una din cele doua, se "
                                                      "reverifica atunci cand au trecut reverificare_interval_minute "
                                                      "(config_kalvora) de la ultima reverificare reusita.")});
    parser.addOption({jsonOption, QStringLiteral("Scrie rezultatul ca un singur obiect JSON (pentru monitorizare).")});
    parser.addOption({verboseOption, QStringLiteral("Scrie pe stderr si detaliile bazei de date pentru fiecare "
                                                    "instructiune esuata (categoria wk.db).")});
    parser.addOption({{QStringLiteral("h"), helpOption}, QStringLiteral("Afiseaza acest ajutor.")});
}

// Built in one place because checkArguments throws it for every form of a password option it
// recognizes.
AppError passwordOnTheCommandLine()
{
    return AppError(QStringLiteral("Parola nu se da in linia de comanda, unde o pot citi toti utilizatorii "
                                   "calculatorului: folositi --password-file (fisier cu drepturi 600) sau "
                                   "variabila de mediu %1.")
                        .arg(SyncOptions::passwordVariable));
}

// A password typed on the command line is visible to every user of the machine (ps, /proc), and
// it would stay in the scheduler's configuration: it is refused before anything else is read.
// "-pSECRET" is how some database tools take a password glued to its option.
bool namesPassword(const QString &argument)
{
    // Refuses "--password" and "-password", either one glued to a value with "=", and any argument
    // beginning with "-p" except those beginning with "-password-file". That last case covers
    // "-pSECRET". "--password-file" begins with "--", not "-p", and so passes.
    return argument == QLatin1String("--password") || argument == QLatin1String("-password")
        || argument.startsWith(QLatin1String("--password=")) || argument.startsWith(QLatin1String("-password="))
        || (argument.startsWith(QLatin1String("-p")) && !argument.startsWith(QLatin1String("-password-file")));
}

// The name of an unknown option is repeated only when it cannot be a password: written as a long
// option, in lower-case words without digits, of an option's length (a misspelt "--compnay").
bool safeToRepeat(const QString &argument, const QString &name)
{
    // Compiled once. "compnay" and "all-compnies" match; "Secret1", "x_y" or a name longer than 24
    // characters do not, and a single-dash argument is never repeated.
    static const QRegularExpression optionWords(QStringLiteral("^[a-z]+(-[a-z]+)*$"));
    return argument.startsWith(QLatin1String("--")) && name.size() <= 24 && optionWords.match(name).hasMatch();
}

// The position counts arguments from the program's name at 0, so "--user ion -zz" reports position
// 3.
AppError unknownOption(const QString &argument, const QString &name, qsizetype position)
{
    if (safeToRepeat(argument, name))
        return AppError(QStringLiteral("Optiune necunoscuta: --%1%2").arg(name, seeHelp));
    return AppError(QStringLiteral("Optiune necunoscuta la pozitia %1 in linia de comanda; nu se afiseaza, fiindca "
                                   "poate fi o parola scrisa gresit%2")
                        .arg(position)
                        .arg(seeHelp));
}

// Every argument is looked at before QCommandLineParser reads them: its messages are in English
// and repeat the argument they did not know, which may be a password.
void checkArguments(const QStringList &arguments)
{
    // These lists must name the same options as addOptions: a name in neither list is refused as
    // unknown before QCommandLineParser sees it. "h" appears because "-h" strips to it.
    const QStringList withValue{companyOption, userOption, passwordFileOption, daysOption, jobsOption};
    const QStringList withoutValue{allCompaniesOption, fetchOnlyOption, recheckOption, noRecheckOption, jsonOption, verboseOption, helpOption,
                                   QStringLiteral("h")};
    // Values too: "--user ion --password" leaves no doubt either.
    for (const QString &argument : arguments.mid(1))
        if (namesPassword(argument))
            throw passwordOnTheCommandLine();
    // The second pass walks the arguments as options. It steps over the value that follows an
    // option taking one, so that value is never judged as an option itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-", a bare "--", and any argument not starting with a dash (a stray value such
        // as a password typed after the wrong option) are refused without being shown.
        if (argument.size() < 2 || !argument.startsWith(u'-') || argument == QLatin1String("--"))
            throw AppError(QStringLiteral("Argument neasteptat la pozitia %1 in linia de comanda; nu se afiseaza, "
                                          "fiindca poate fi o parola scrisa gresit%2")
                               .arg(i)
                               .arg(seeHelp));
        // One dash or two are stripped, matching ParseAsLongOptions: "-days=5" and "--days=5" both
        // give "days=5".
        const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = word.indexOf(u'=');
        // "--days=5" carries its value after "=", so name is "days" and the next argument is not
        // consumed.
        const QString name = equals < 0 ? word : word.left(equals);
        if (withValue.contains(name)) {
            // Without "=", the next argument is the value and is taken whatever it looks like: in
            // "--user -x", "-x" is the user. An option with a value as the last argument is
            // refused.
            if (equals < 0 && ++i >= arguments.size())
                throw AppError(QStringLiteral("Lipseste valoarea optiunii --%1%2").arg(name, seeHelp));
        } else if (withoutValue.contains(name)) {
            // "--json=1" is refused by name, which is safe to show because it is a known option.
            if (equals >= 0)
                throw AppError(QStringLiteral("Optiunea --%1 nu primeste o valoare%2").arg(name, seeHelp));
        } else {
            throw unknownOption(argument, name, i);
        }
    }
}

// The value trimmed. An absent option and one given as blanks are refused alike, naming the
// option.
QString required(const QCommandLineParser &parser, const QString &option)
{
    const QString value = parser.value(option).trimmed();
    if (value.isEmpty())
        throw AppError(QStringLiteral("Lipseste optiunea --%1.").arg(option));
    return value;
}

// The value as a whole number from low to high; else refusal, with the value repeated only when it
// is a number: anything else may be a misplaced password.
int boundedNumber(const QString &value, int low, int high, const QString &refusal)
{
    // toInt fails on text and on numbers beyond int, leaving isNumber false.
    bool isNumber = false;
    const int number = value.toInt(&isNumber);
    if (isNumber && number >= low && number <= high)
        return number;
    // Only a sign and up to 20 digits is echoed. With --jobs 99 above maxJobs the message ends ",
    // nu 99."; with "--days abc" it ends at "." and hides the value.
    const bool shown = QRegularExpression(QStringLiteral("^[-+]?\\d{1,20}$")).match(value).hasMatch();
    throw AppError(refusal + (shown ? QStringLiteral(", nu %1.").arg(value) : QStringLiteral(".")));
}

} // namespace

// Order matters: checkArguments before parser.parse, help before every other check, and the
// password last, so a refused option never leads to reading the password file.
SyncOptions SyncOptions::parse(const QStringList &arguments)
{
    checkArguments(arguments);
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(arguments))
        throw AppError(QStringLiteral("Linia de comanda nu poate fi citita%1").arg(seeHelp));
    SyncOptions options;
    // "--help" returns at once, so it works without --company, --user or a password.
    if (parser.isSet(helpOption)) {
        options.help = true;
        return options;
    }
    // Names are trimmed and duplicates dropped, keeping the first order: "--company A --company '
    // A '" gives ["A"], which manyCompanies treats as one company.
    for (const QString &company : parser.values(companyOption)) {
        const QString name = company.trimmed();
        if (name.isEmpty())
            throw AppError(QStringLiteral("Lipseste valoarea optiunii --%1.").arg(companyOption));
        if (!options.companies.contains(name))
            options.companies << name;
    }
    options.allCompanies = parser.isSet(allCompaniesOption);
    // The two ways of naming companies exclude each other, and one of them is required.
    if (options.allCompanies && !options.companies.isEmpty())
        throw AppError(QStringLiteral("Optiunile --company si --all-companies nu se dau impreuna%1").arg(seeHelp));
    if (!options.allCompanies && options.companies.isEmpty())
        throw AppError(QStringLiteral("Lipseste optiunea --company (sau --all-companies)."));
    // jobs must lie between 1 and CompaniesSync::maxJobs, inclusive.
    options.jobs = boundedNumber(parser.value(jobsOption), 1, CompaniesSync::maxJobs,
                                 QStringLiteral("--jobs cere un numar intre 1 si %1").arg(CompaniesSync::maxJobs));
    options.user = required(parser, userOption);
    // days may be 0, the lowest value boundedNumber accepts here.
    options.days = boundedNumber(parser.value(daysOption), 0, 36500,
                                 QStringLiteral("--days cere un numar de zile intre 0 si 36500"));
    options.fetchOnly = parser.isSet(fetchOnlyOption);
    // Both together are refused. With neither, recheck keeps its default, WhenDue.
    if (parser.isSet(recheckOption) && parser.isSet(noRecheckOption))
        throw AppError(QStringLiteral("Optiunile --recheck si --no-recheck nu se dau impreuna%1").arg(seeHelp));
    if (parser.isSet(recheckOption))
        options.recheck = OrderSync::Recheck::Now;
    else if (parser.isSet(noRecheckOption))
        options.recheck = OrderSync::Recheck::Never;
    options.json = parser.isSet(jsonOption);
    options.verbose = parser.isSet(verboseOption);

    // The file takes precedence. The environment is consulted only when --password-file is absent,
    // so a refused file is never replaced by the variable.
    if (parser.isSet(passwordFileOption)) {
        options.password = passwordFromFile(parser.value(passwordFileOption));
    } else if (qEnvironmentVariableIsSet(passwordVariable.toLatin1().constData())) {
        options.password = qEnvironmentVariable(passwordVariable.toLatin1().constData());
    } else {
        throw AppError(QStringLiteral("Lipseste parola: dati --password-file sau variabila de mediu %1.").arg(passwordVariable));
    }
    return options;
}

// Reads the file once through SafeFileRead, with maxPasswordFileSize as the limit, and turns each
// refusal into a message. The permission check uses the bits of what was read. When permissions is
// not negative, any group or other bit refuses the file: 0644 gives 0644 & 077 = 044 and the
// message shows "0644", built from QString::number(420, 8) = "644" padded to four digits.
QString SyncOptions::passwordFromFile(const QString &path)
{
    SafeFileRead::Content content;
    try {
        content = SafeFileRead::read(path, maxPasswordFileSize);
    } catch (const SafeFileRead::Refused &refused) {
        switch (refused.refusal()) {
        // The path is not shown here, while the other refusals show it because a file exists under
        // that name.
        case SafeFileRead::Refusal::Missing:
            // Not repeated: what was given as the file's name may be the password itself.
            throw AppError(QStringLiteral("Fisierul cu parola dat la --password-file nu exista (numele lui nu se "
                                          "afiseaza: poate fi chiar parola, data din greseala)."));
        case SafeFileRead::Refusal::NotRegular:
            throw AppError(QStringLiteral("Fisierul cu parola %1 nu este un fisier obisnuit (ci un dosar, un pipe sau un "
                                          "dispozitiv): dati un fisier text cu parola pe prima linie.")
                               .arg(path));
        case SafeFileRead::Refusal::TooLarge:
            throw AppError(QStringLiteral("Fisierul cu parola %1 este prea mare (peste %2 octeti): el tine doar parola, "
                                          "pe prima linie.")
                               .arg(path)
                               .arg(maxPasswordFileSize));
        // An unreadable file leaves the switch and gets the general message with SafeFileRead's
        // reason.
        case SafeFileRead::Refusal::Unreadable:
            break;
        }
        throw AppError(QStringLiteral("Fisierul cu parola %1 nu poate fi citit: %2.").arg(path, refused.reason()));
    }
    // The rights of what was read, not of whatever is at the path now.
    if (content.permissions >= 0 && (content.permissions & 077) != 0)
        throw AppError(QStringLiteral("Fisierul cu parola %1 are drepturi %2: il pot citi si alti utilizatori. "
                                      "Lasati-l doar proprietarului (chmod 600 %1).")
                           .arg(path, QString::number(content.permissions, 8).rightJustified(4, QLatin1Char('0'))));
    // Only the first line counts, and every trailing carriage return is dropped: "secret\r\nmore"
    // gives "secret". Spaces are kept as part of the password. A file that begins with a newline
    // counts as empty.
    const qsizetype end = content.bytes.indexOf('\n');
    QByteArray line = end < 0 ? content.bytes : content.bytes.left(end);
    while (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw AppError(QStringLiteral("Fisierul cu parola %1 este gol.").arg(path));
    // The bytes are read as UTF-8.
    return QString::fromUtf8(line);
}

// Help text: the description, usage and an overview of many-company runs; then the option list Qt
// formats, under a Romanian heading; then notes on the password, the output and the exit codes.
QString SyncOptions::helpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    QString text = QStringLiteral(
        "wkalvora-sync: preia comenzile noi din Kalvora in jurnal, reverifica la intervalul companiei comenzile\n"
        "recente (modificate sau anulate in Kalvora) si importa in KYV comenzile din ultimele zile care nu au\n"
        "inca document si nu sunt anulate, fara fereastra (pentru rulare programata).\n\n"
        "Utilizare: wkalvora-sync --company COMPANIE --user USER [--password-file FISIER] [--days N]\n"
        "                         [--fetch-only] [--recheck | --no-recheck] [--json] [--verbose]\n"
        "           wkalvora-sync (--all-companies | --company C1 --company C2 ...) [--jobs N] --user USER ...\n\n"
        "Mai multe companii: fiecare e servita ca una singura (login, preluare, import, blocarea ei), iar\n"
        "esecul uneia nu le opreste pe celelalte. Rularile pornite deodata, pe acest calculator sau pe\n"
        "altele indreptate spre acelasi director de companii, isi impart companiile: fiecare companie o data\n"
        "pe runda, de o singura rulare; o companie luata de alta rulare nu e asteptata.\n\n");
    // Qt writes its own headings in English; the list of options under them is ours.
    const QString options = parser.helpText();
    // 8 is the length of "Options:". The list is kept from just after that heading; if the heading
    // is not found, the whole of Qt's text follows the Romanian heading on a new line.
    const qsizetype at = options.indexOf(QStringLiteral("Options:"));
    text += QStringLiteral("Optiuni:") + (at >= 0 ? options.mid(at + 8) : QLatin1Char('\n') + options);
    // The chained arg calls fill %1 to %5 in order: the variable's name, the size limit, the
    // owner-only wording of this system, ErpSession's password file location, and the stop
    // signals.
    text += QStringLiteral(
        "\nParola: niciodata in linia de comanda; din --password-file sau din variabila de mediu %1.\n"
        "Fisierul cu parola: prima linie; un fisier obisnuit de cel mult %2 octeti,\n"
        "%3.\n"
        "Directorul de companii se gaseste ca in wKalvora: PGHOST/PGPORT sau PGSERVICE, parola utilizatorului\n"
        "kyv din %4.\n\n"
        "Iesire: pe stdout o linie pe comanda si rezumatul (sau obiectul JSON); pe stderr o linie pe comanda\n"
        "esuata si, la sfarsit, eroarea care a oprit rularea.\n\n"
        "Coduri de iesire (spun daca rularea aceasta a gasit ceva nou de facut):\n"
        "  0  terminat, nimic nou de facut (esecurile semnalate de rulari anterioare pot astepta inca)\n"
        "  1  terminat, dar rularea a gasit un esec nesemnalat inainte sau a pus deoparte o comanda pentru\n"
        "     prima data (motivul e in iesire si in errLaImport), a gasit o comanda modificata sau anulata\n"
        "     dupa import, sau reverificarea a esuat (importul s-a facut)\n"
        "  2  nu a putut rula: optiuni, parola, login, configurare, serviciul de comenzi sau baza de date\n"
        "     (mesajul e pe stderr)\n"
        "  3  o alta preluare sau import ruleaza pentru aceeasi companie; nu s-a schimbat nimic\n"
        "  4  oprit (%5): intre doua pagini sau comenzi, in timpul unei pagini asteptate\n"
        "     sau al unei instructiuni care asteapta (comanda in lucru ramane neimportata);\n"
        "     ce s-a facut ramane\n"
        "Cu mai multe companii, codul este al rularii intregi: 4 daca a fost oprita; altfel 2 daca o companie\n"
        "nu a putut fi servita (sau directorul a cedat); altfel 1 daca una a gasit ceva nou; altfel 3 daca\n"
        "nicio companie nu a fost servita fiindca erau ocupate; altfel 0. Fiecare companie are in iesire\n"
        "randul ei si codul ei.\n")
                .arg(passwordVariable)
                .arg(maxPasswordFileSize)
                .arg(ownerOnlyWhy, ErpSession::passwordFileLocation(), stopSignals);
    return text;
}

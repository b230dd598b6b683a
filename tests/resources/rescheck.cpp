// Checks the application's Windows resources without Windows:
//   rescheck ico <file.ico>   the icon file: eleven images with the expected sizes and colour depths
//   rescheck res <file.res>   a resource file compiled by windres: the main icon group MAINICON and
//                             its images, the version record and the manifest
// Prints every failed check and exits with 1 when there is any.
#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

// Counts every failed check across all checkers; main prints it and turns it into the exit status.
int failures = 0;

// Prints one line per check, so a run lists passes as well as failures, and increments the failure
// count only on a failed check.
void check(bool ok, const QString &what)
{
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
    if (!ok)
        ++failures;
}

// Little-endian field access over a byte array that never reads outside it: an out-of-range read
// yields 0, so truncated input turns into failing checks instead of bad reads.
struct Reader
{
    const QByteArray &data;
    // True when the n bytes starting at `at` lie wholly inside the data; negative offsets or
    // lengths are rejected.
    bool has(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at + n <= data.size(); }
    quint8 u8(qsizetype at) const { return has(at, 1) ? quint8(data[at]) : 0; }
    quint16 u16(qsizetype at) const { return has(at, 2) ? qFromLittleEndian<quint16>(data.constData() + at) : 0; }
    quint32 u32(qsizetype at) const { return has(at, 4) ? qFromLittleEndian<quint32>(data.constData() + at) : 0; }
    qint32 s32(qsizetype at) const { return qint32(u32(at)); }
    // A NUL-terminated UTF-16 string; `at` moves past the terminator.
    QString utf16(qsizetype &at) const
    {
        QString s;
        // Stops at the end of the data when no terminator is found, so an unterminated string
        // still returns what was read.
        while (has(at, 2)) {
            const quint16 c = u16(at);
            at += 2;
            if (c == 0)
                break;
            s.append(QChar(c));
        }
        return s;
    }
};

// Rounds up to the next multiple of 4, for example 13 becomes 16 and 16 stays 16; both resource
// headers and version nodes are 32-bit aligned.
qsizetype align4(qsizetype v) { return (v + 3) & ~qsizetype(3); }

// One image of the icon: {edge in pixels, bits per pixel}.
using Kind = std::pair<int, int>;

// Sorted so that checkKinds can compare it with the sorted images found, ignoring the order they
// appear in.
std::vector<Kind> expectedKinds()
{
    std::vector<Kind> kinds;
    for (int size : {16, 24, 32, 48, 64})
        kinds.push_back({size, 8});
    for (int size : {16, 24, 32, 48, 64, 256})
        kinds.push_back({size, 32});
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

QString kindName(const Kind &k) { return QStringLiteral("%1 px %2-bit").arg(k.first).arg(k.second); }

// Checks one image's own data against what its directory entry says; returns what the data holds.
std::optional<Kind> checkImageData(const QByteArray &img, const Kind &entry, const QString &label)
{
    Reader r{img};
    // PNG-compressed images are recognised by the standard PNG signature; anything else is read as
    // a bitmap with a 40-byte header.
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (img.startsWith(pngSignature)) {
        // The first chunk must be IHDR, whose width and height are big-endian at offsets 16 and 20
        // and whose bit depth and colour type follow.
        const bool ihdr = img.mid(12, 4) == "IHDR";
        const int w = int(qFromBigEndian<quint32>(img.constData() + 16));
        const int h = int(qFromBigEndian<quint32>(img.constData() + 20));
        const int depth = r.u8(24), colourType = r.u8(25);
        check(ihdr && w == entry.first && h == entry.first && depth == 8 && colourType == 6,
              QStringLiteral("%1: PNG %2x%3, %4 bits, colour type %5 (RGBA expected)")
                  .arg(label).arg(w).arg(h).arg(depth).arg(colourType));
        // A PNG counts as 32-bit only when it is square, 8 bits per channel and colour type 6;
        // otherwise nothing is reported for it.
        if (!ihdr || w != h || depth != 8 || colourType != 6)
            return std::nullopt;
        return Kind{w, 32};
    }
    const quint32 headerSize = r.u32(0);
    const int w = r.s32(4), h = r.s32(8), planes = r.u16(12), bits = r.u16(14);
    const quint32 compression = r.u32(16), coloursUsed = r.u32(32);
    // An icon bitmap's height covers the colour image plus the mask below it, so it must be twice
    // the edge named in the entry.
    bool ok = headerSize == 40 && w == entry.first && h == 2 * entry.first && planes == 1
              && bits == entry.second && compression == 0;
    qsizetype expectedSize = 40;
    if (bits == 8) {
        ok = ok && (coloursUsed == 0 || coloursUsed == 256);
        // Rows of 8-bit pixels are padded to 4 bytes and follow a 256-entry palette, for example
        // 16 px gives 40 + 1024 + 16 * 16 = 1320 bytes before the mask.
        expectedSize += 256 * 4 + qsizetype(((w + 3) / 4) * 4) * w;
    } else {
        expectedSize += qsizetype(w) * w * 4;
    }
    // Mask rows hold one bit per pixel padded to 32 bits, so 16 px adds 4 * 16 = 64 bytes, for
    // 1384 in 8-bit or 40 + 1024 + 64 = 1128 in 32-bit.
    expectedSize += qsizetype(((w + 31) / 32) * 4) * w; // the 1-bit mask
    check(ok && img.size() == expectedSize,
          QStringLiteral("%1: bitmap %2x%3 (height covers the mask), %4 bits, %5 bytes (expected %6)")
              .arg(label).arg(w).arg(h).arg(bits).arg(img.size()).arg(expectedSize));
    // Returns what the header says even when the check failed, so checkKinds still reports the
    // actual image.
    return Kind{w, bits};
}

void checkKinds(std::vector<Kind> found, const QString &label)
{
    std::sort(found.begin(), found.end());
    const std::vector<Kind> expected = expectedKinds();
    QStringList names;
    for (const Kind &k : found)
        names << kindName(k);
    // A duplicate, missing or extra image makes the sorted lists differ, and the message lists
    // every image that was found.
    check(found == expected, QStringLiteral("%1 holds the eleven images 16-64 px in 256 colours and "
                                            "16-64, 256 px in 32-bit colour; found: %2")
                                 .arg(label, names.join(QStringLiteral(", "))));
}

// ---- .ico ----

void checkIco(const QByteArray &data)
{
    Reader r{data};
    // The icon directory starts with a reserved zero and type 1, then the image count at offset 4.
    check(r.u16(0) == 0 && r.u16(2) == 1, QStringLiteral("icon file header (reserved 0, type 1)"));
    const int count = r.u16(4);
    check(count == 11, QStringLiteral("icon file has 11 images (found %1)").arg(count));
    std::vector<Kind> kinds;
    for (int i = 0; i < count; ++i) {
        // Directory entries are 16 bytes each after the 6-byte header.
        const qsizetype e = 6 + 16 * i;
        // A stored width or height of 0 means 256, since the byte cannot hold 256.
        const int w = r.u8(e) == 0 ? 256 : r.u8(e), h = r.u8(e + 1) == 0 ? 256 : r.u8(e + 1);
        const int planes = r.u16(e + 4), bits = r.u16(e + 6);
        const quint32 bytes = r.u32(e + 8), offset = r.u32(e + 12);
        const QString label = QStringLiteral("image %1 (%2)").arg(i).arg(kindName({w, bits}));
        check(w == h && planes == 1 && r.u8(e + 2) == 0 && r.has(offset, bytes),
              label + QStringLiteral(": square, 1 plane, colour count 0, data inside the file"));
        kinds.push_back({w, bits});
        // Only data that lies inside the file is examined; an out-of-range entry is still counted
        // in the kinds.
        if (r.has(offset, bytes))
            checkImageData(data.mid(offset, bytes), {w, bits}, label);
    }
    checkKinds(kinds, QStringLiteral("icon file"));
}

// ---- .res ----

struct Resource
{
    // Numeric ids are turned into text such as "#14" by readId, so types and names are compared as
    // strings.
    QString type; // "#<number>" or the name
    QString name;
    quint16 language = 0;
    QByteArray data;
};

QString readId(const Reader &r, qsizetype &at)
{
    // 0xFFFF marks a numeric id in the next 16 bits, for example FFFF 000E becomes "#14";
    // otherwise the field is a NUL-terminated UTF-16 name.
    if (r.u16(at) == 0xffff) {
        const quint16 id = r.u16(at + 2);
        at += 4;
        return QStringLiteral("#%1").arg(id);
    }
    return r.utf16(at);
}

std::vector<Resource> parseRes(const QByteArray &data)
{
    Reader r{data};
    std::vector<Resource> out;
    qsizetype at = 0;
    while (r.has(at, 8)) {
        // Each entry starts with its data size and header size; the data begins headerSize bytes
        // after the entry start.
        const quint32 dataSize = r.u32(at), headerSize = r.u32(at + 4);
        qsizetype p = at + 8;
        Resource res;
        res.type = readId(r, p);
        res.name = readId(r, p);
        // The type and name are padded to 4 bytes, then come a 32-bit data version and a 16-bit
        // flag word, so the language is 6 bytes further.
        p = align4(p);
        res.language = r.u16(p + 6);
        // A header shorter than 32 bytes or data past the end of the file ends the parse, keeping
        // the entries read so far.
        if (headerSize < 32 || !r.has(at + headerSize, dataSize)) {
            check(false, QStringLiteral("resource header at offset %1 is well formed").arg(at));
            break;
        }
        res.data = data.mid(at + headerSize, dataSize);
        // Drops the empty type-0 entry that a .res file starts with.
        if (!(dataSize == 0 && res.type == QLatin1String("#0")))
            out.push_back(res);
        // The next entry starts at the aligned end of this entry's data.
        at = align4(at + headerSize + dataSize);
    }
    return out;
}

// Matches type exactly and name case-insensitively; the pointer refers into `all` and stays valid
// only while that vector does.
const Resource *find(const std::vector<Resource> &all, const QString &type, const QString &name)
{
    for (const Resource &res : all) {
        if (res.type == type && res.name.compare(name, Qt::CaseInsensitive) == 0)
            return &res;
    }
    return nullptr;
}

void checkIconGroup(const std::vector<Resource> &all)
{
    const Resource *group = find(all, QStringLiteral("#14"), QStringLiteral("MAINICON"));
    check(group != nullptr, QStringLiteral("icon group MAINICON exists"));
    if (!group)
        return;
    Reader r{group->data};
    // The group directory has a 6-byte header like the icon file, but 14-byte entries, so 11
    // entries make 6 + 154 = 160 bytes.
    const int count = r.u16(4);
    check(r.u16(2) == 1 && count == 11 && group->data.size() == 6 + 14 * count,
          QStringLiteral("MAINICON lists 11 icons (found %1)").arg(count));
    std::vector<Kind> kinds;
    for (int i = 0; i < count; ++i) {
        const qsizetype e = 6 + 14 * i;
        const int w = r.u8(e) == 0 ? 256 : r.u8(e);
        const int bits = r.u16(e + 6);
        const quint32 bytes = r.u32(e + 8);
        // In place of a file offset, each group entry ends with the 16-bit id of an icon resource
        // of type 3.
        const int id = r.u16(e + 12);
        kinds.push_back({w, bits});
        const QString label = QStringLiteral("MAINICON entry %1 (%2, icon #%3)").arg(i).arg(kindName({w, bits})).arg(id);
        const Resource *icon = find(all, QStringLiteral("#3"), QStringLiteral("#%1").arg(id));
        check(icon && icon->data.size() == qsizetype(bytes),
              label + QStringLiteral(": its icon resource exists with the listed size"));
        if (icon)
            checkImageData(icon->data, {w, bits}, label);
    }
    checkKinds(kinds, QStringLiteral("MAINICON"));
    check(group->language == 0x0409, QStringLiteral("MAINICON language is 0x0409 (found 0x%1)")
                                         .arg(group->language, 4, 16, QLatin1Char('0')));
}

struct VersionNode
{
    QString key;
    int type = 0;
    QByteArray value;
    std::vector<VersionNode> children;
};

VersionNode parseVersionNode(const Reader &r, qsizetype at)
{
    VersionNode node;
    // Each node begins with its total length, the value length and a type; type 1 marks text whose
    // value length counts 16-bit units, so 8 means 16 bytes.
    const qsizetype length = r.u16(at), valueLength = r.u16(at + 2);
    node.type = r.u16(at + 4);
    qsizetype p = at + 6;
    node.key = r.utf16(p);
    p = align4(p);
    const qsizetype valueBytes = node.type == 1 ? valueLength * 2 : valueLength;
    node.value = r.data.mid(p, valueBytes);
    p = align4(p + valueBytes);
    // Children fill the rest of the node; a zero length would never advance p, so it ends the
    // loop.
    while (p < at + length && r.has(p, 6)) {
        const qsizetype childLength = r.u16(p);
        if (childLength == 0)
            break;
        node.children.push_back(parseVersionNode(r, p));
        p = align4(p + childLength);
    }
    return node;
}

const VersionNode *child(const VersionNode &node, const QString &key)
{
    for (const VersionNode &c : node.children) {
        if (c.key == key)
            return &c;
    }
    return nullptr;
}

// Reads 16-bit units pairwise, ignoring an odd trailing byte, and drops trailing NULs kept from
// the stored terminator.
QString textValue(const VersionNode &node)
{
    QString s;
    for (qsizetype i = 0; i + 1 < node.value.size(); i += 2)
        s.append(QChar(qFromLittleEndian<quint16>(node.value.constData() + i)));
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s;
}

void checkVersion(const std::vector<Resource> &all)
{
    const Resource *res = find(all, QStringLiteral("#16"), QStringLiteral("#1"));
    check(res != nullptr, QStringLiteral("version record (type 16, id 1) exists"));
    if (!res)
        return;
    check(res->language == 0x0409, QStringLiteral("version record language is 0x0409"));
    Reader r{res->data};
    const VersionNode root = parseVersionNode(r, 0);
    check(root.key == QLatin1String("VS_VERSION_INFO"), QStringLiteral("root key VS_VERSION_INFO"));
    Reader f{root.value};
    // The fixed file info is 52 bytes and starts with its signature; the versions at offsets 8 and
    // 16 are read next.
    check(root.value.size() == 52 && f.u32(0) == 0xfeef04bd, QStringLiteral("fixed file info present"));
    const auto quad = [&f](qsizetype at) {
        return QStringLiteral("%1.%2.%3.%4")
            .arg(f.u32(at) >> 16).arg(f.u32(at) & 0xffff).arg(f.u32(at + 4) >> 16).arg(f.u32(at + 4) & 0xffff);
    };
    check(quad(8) == QLatin1String("1.0.0.0"), QStringLiteral("fixed file version 1.0.0.0 (found %1)").arg(quad(8)));
    check(quad(16) == QLatin1String("1.0.0.0"), QStringLiteral("fixed product version 1.0.0.0 (found %1)").arg(quad(16)));
    check(f.u32(32) == 0x40004 && f.u32(36) == 1,
          QStringLiteral("a Windows NT application (os 0x%1, type %2)").arg(f.u32(32), 0, 16).arg(f.u32(36)));

    const VersionNode *strings = child(root, QStringLiteral("StringFileInfo"));
    // The string table key joins the language and code page in hex, which is why the translation
    // check below uses 0x0409 and 1252.
    const VersionNode *table = strings ? child(*strings, QStringLiteral("040904E4")) : nullptr;
    check(table != nullptr, QStringLiteral("string table 040904E4 (US English, code page 1252) exists"));
    if (table) {
        const std::map<QString, QString> expected = {
            {QStringLiteral("FileDescription"), QStringLiteral("wKalvora")},
            {QStringLiteral("ProductName"), QStringLiteral("wKalvora")},
            {QStringLiteral("FileVersion"), QStringLiteral("1.0.0.0")},
            {QStringLiteral("ProductVersion"), QStringLiteral("1.0.0.0")},
        };
        for (const auto &[key, value] : expected) {
            const VersionNode *n = child(*table, key);
            const QString found = n ? textValue(*n) : QStringLiteral("<missing>");
            check(found == value, QStringLiteral("%1 is \"%2\" (found \"%3\")").arg(key, value, found));
        }
    }
    const VersionNode *vars = child(root, QStringLiteral("VarFileInfo"));
    const VersionNode *translation = vars ? child(*vars, QStringLiteral("Translation")) : nullptr;
    // An empty array stands in when Translation is missing, so the reads below return 0 and fail
    // the check.
    Reader t{translation ? translation->value : QByteArray()};
    // The translation value is one 16-bit language id followed by one 16-bit code page.
    check(translation && translation->value.size() == 4 && t.u16(0) == 0x0409 && t.u16(2) == 1252,
          QStringLiteral("translation 0x0409, code page 1252"));
}

void checkManifest(const std::vector<Resource> &all)
{
    const Resource *res = find(all, QStringLiteral("#24"), QStringLiteral("#1"));
    check(res != nullptr, QStringLiteral("manifest (type 24, id 1) exists"));
    if (!res)
        return;
    QXmlStreamReader xml(res->data);
    QString dpiAwareness, dpiAware, level, uiAccess, controlsVersion;
    QSet<QString> os;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        // Attributes are taken before readElementText moves the reader past the element.
        const auto attrs = xml.attributes();
        if (name == QLatin1String("dpiAwareness"))
            dpiAwareness = xml.readElementText().trimmed();
        else if (name == QLatin1String("dpiAware"))
            dpiAware = xml.readElementText().trimmed();
        else if (name == QLatin1String("requestedExecutionLevel")) {
            level = attrs.value(QLatin1String("level")).toString();
            uiAccess = attrs.value(QLatin1String("uiAccess")).toString();
        } else if (name == QLatin1String("assemblyIdentity")
                   && attrs.value(QLatin1String("name")) == QLatin1String("Microsoft.Windows.Common-Controls"))
            controlsVersion = attrs.value(QLatin1String("version")).toString();
        else if (name == QLatin1String("supportedOS"))
            os.insert(attrs.value(QLatin1String("Id")).toString().toLower());
    }
    check(!xml.hasError(), xml.hasError() ? QStringLiteral("manifest is well-formed XML: %1").arg(xml.errorString())
                                          : QStringLiteral("manifest is well-formed XML"));
    // dpiAwareness can list several values separated by commas; only the first must be
    // PerMonitorV2.
    check(dpiAwareness.split(QLatin1Char(',')).first().trimmed() == QLatin1String("PerMonitorV2"),
          QStringLiteral("DPI awareness PerMonitorV2 first (found \"%1\")").arg(dpiAwareness));
    check(dpiAware == QLatin1String("true/pm"), QStringLiteral("older systems: dpiAware true/pm (found \"%1\")").arg(dpiAware));
    check(controlsVersion == QLatin1String("6.0.0.0"),
          QStringLiteral("common controls 6.0.0.0 (found \"%1\")").arg(controlsVersion));
    check(level == QLatin1String("asInvoker") && uiAccess == QLatin1String("false"),
          QStringLiteral("runs asInvoker without UI access (found \"%1\", \"%2\")").arg(level, uiAccess));
    const QSet<QString> expectedOs = {
        QStringLiteral("{e2011457-1546-43c5-a5fe-008deee3d3f0}"), // Vista
        QStringLiteral("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), // 7
        QStringLiteral("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"), // 8
        QStringLiteral("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"), // 8.1
        QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), // 10
    };
    // Set comparison ignores order and duplicates; the message gives the number of distinct ids
    // listed.
    check(os == expectedOs, QStringLiteral("supported systems are Vista, 7, 8, 8.1 and 10 (%1 listed)").arg(os.size()));
}

} // namespace

int main(int argc, char **argv)
{
    // Usage and read errors exit with 2, apart from 1 for failed checks.
    if (argc != 3 || (qstrcmp(argv[1], "ico") != 0 && qstrcmp(argv[1], "res") != 0)) {
        std::fprintf(stderr, "usage: rescheck ico|res <file>\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "rescheck: cannot read %s\n", argv[2]);
        return 2;
    }
    const QByteArray data = file.readAll();
    if (qstrcmp(argv[1], "ico") == 0) {
        checkIco(data);
    } else {
        // The three checks share one parse; each looks up its resources by type and name.
        const std::vector<Resource> all = parseRes(data);
        checkIconGroup(all);
        checkVersion(all);
        checkManifest(all);
    }
    std::printf("%d failed check(s)\n", failures);
    return failures == 0 ? 0 : 1;
}

/*
 * Turns an HTTP response body into text using the charset its Content-Type declares, and refuses
 * the whole body with an AppError rather than return text that differs from its bytes. UTF-8,
 * declared or assumed when none is given, is checked by a strict scan. Any other set is decoded
 * through Qt's converters or Windows code pages. The bytes then must not be multi-byte UTF-8.
 * Encoding the text again must give back the bytes after any byte-order mark. The text must hold
 * no lone surrogate or C1 control.
 */
#include "BodyDecoder.h"

#include "AppError.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#include <functional>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

struct Utf8Scan
{
    qsizetype invalidAt = -1;   // first byte of the first ill-formed sequence
    qsizetype multiByteAt = -1; // first byte of the first well-formed sequence of two bytes or more
};

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
Utf8Scan scanUtf8(const QByteArray &bytes)
{
    Utf8Scan scan;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        // ASCII bytes are one-byte sequences and never set multiByteAt.
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        // The second byte's range narrows for some leads. After E0 it starts at A0 (no overlong
        // forms), after ED it ends at 9F (no surrogates), after F0 it starts at 90, and after F4
        // it ends at 8F (nothing above U+10FFFF). Leads C0, C1 and F5 to FF keep length 0 and are
        // ill-formed.
        unsigned char secondLow = 0x80, secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                secondLow = 0xA0;
            else if (lead == 0xED)
                secondHigh = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                secondLow = 0x90;
            else if (lead == 0xF4)
                secondHigh = 0x8F;
        }
        // The size test comes first, so a sequence cut off at the end never reads past the body.
        // For example, a body ending in a lone E2 is invalid at that byte.
        bool wellFormed = length > 0 && i + length <= size && data[i + 1] >= secondLow && data[i + 1] <= secondHigh;
        for (int k = 2; wellFormed && k < length; ++k)
            wellFormed = data[i + k] >= 0x80 && data[i + k] <= 0xBF;
        if (!wellFormed) {
            scan.invalidAt = i;
            return scan;
        }
        if (scan.multiByteAt < 0)
            scan.multiByteAt = i;
        i += length;
    }
    return scan;
}

bool isUtf8(const QByteArray &charset)
{
    // An empty charset counts as UTF-8.
    return charset.isEmpty() || QStringConverter::encodingForName(charset.constData()) == QStringConverter::Utf8;
}

// The byte-order mark that the decoder of the given set skips at the start of the body.
qsizetype byteOrderMarkLength(const QByteArray &body, std::optional<QStringConverter::Encoding> encoding)
{
    if (!encoding)
        return 0;
    // The UTF-32 little-endian mark begins with the UTF-16 one, so a body declared Utf16 that
    // starts FF FE 00 00 still counts a 2-byte mark.
    const bool littleUtf16 = body.startsWith("\xFF\xFE");
    const bool bigUtf16 = body.startsWith("\xFE\xFF");
    const bool littleUtf32 = body.startsWith(QByteArrayView("\xFF\xFE\0\0", 4));
    const bool bigUtf32 = body.startsWith(QByteArrayView("\0\0\xFE\xFF", 4));
    using E = QStringConverter::Encoding;
    switch (*encoding) {
    case E::Utf16:
        return littleUtf16 || bigUtf16 ? 2 : 0;
    case E::Utf16LE:
        return littleUtf16 ? 2 : 0;
    case E::Utf16BE:
        return bigUtf16 ? 2 : 0;
    case E::Utf32:
        return littleUtf32 || bigUtf32 ? 4 : 0;
    case E::Utf32LE:
        return littleUtf32 ? 4 : 0;
    case E::Utf32BE:
        return bigUtf32 ? 4 : 0;
    default:
        return 0;
    }
}

// The encoder that writes text back the way the body was written: a UTF-16 or UTF-32 body that
// names no byte order carries it in its byte-order mark.
QStringEncoder encoderFor(const QByteArray &charset, const QByteArray &body)
{
    using E = QStringConverter::Encoding;
    const std::optional<E> encoding = QStringConverter::encodingForName(charset.constData());
    // These encoders are built without WriteBom, so the encoded text lacks the mark and is
    // compared with the body after it. The mark's byte order is made explicit: FE FF means
    // big-endian.
    if (encoding == E::Utf16 && byteOrderMarkLength(body, encoding) > 0)
        return QStringEncoder(body.startsWith("\xFE\xFF") ? E::Utf16BE : E::Utf16LE);
    if (encoding == E::Utf32 && byteOrderMarkLength(body, encoding) > 0)
        return QStringEncoder(body.startsWith("\xFF\xFE") ? E::Utf32LE : E::Utf32BE);
    return QStringEncoder(charset.constData(), QStringConverter::Flag::Stateless);
}

qsizetype firstLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate followed by a low one is a valid pair and both are skipped. Any other
        // surrogate unit is lone.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return i;
    }
    return -1;
}

qsizetype firstC1Control(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() >= 0x80 && text.at(i).unicode() <= 0x9F)
            return i;
    }
    return -1;
}

QString hex(uint value, int digits)
{
    // Example: hex(0xA9, 2) gives "A9" and hex(0x85, 4) gives "0085".
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

QString byteValue(const QByteArray &bytes, qsizetype at)
{
    // An offset at or past the end means the body was cut short there, so there is no byte value
    // to show.
    return at < bytes.size() ? QStringLiteral("valoarea 0x") + hex(uchar(bytes.at(at)), 2)
                             : QStringLiteral("raspunsul se termina acolo");
}

AppError invalidBytes(const QString &address, const QString &charsetName, const QByteArray &body, qsizetype at)
{
    return AppError(QStringLiteral("Raspunsul de la %1 nu este text valid in setul de caractere %2: secventa de la "
                                   "octetul %3 (numarat de la 0; %4) nu exista in acest set. Raspunsul a "
                                   "fost refuzat in intregime.")
                        .arg(address, charsetName, QString::number(at), byteValue(body, at)));
}

AppError mismatchedBytes(const QString &address, const QByteArray &charset, const QString &why)
{
    return AppError(QStringLiteral("Raspunsul de la %1 declara setul de caractere %2, dar octetii lui nu se potrivesc "
                                   "cu acest set: %3. Raspunsul a fost refuzat in intregime.")
                        .arg(address, QString::fromLatin1(charset), why));
}

// How the body's declared set turns bytes into text and text back into bytes.
struct Codec
{
    std::function<QString(QByteArrayView bytes, bool &error)> decode;
    std::function<QByteArray(QStringView text)> encode;   // as the body was written
    qsizetype markLength = 0;                            // the byte-order mark the decoder skips
};

#ifdef Q_OS_WIN
// The Qt of the Windows build decodes only the Unicode sets and Latin-1 (it has no ICU); the other
// sets a service may declare are Windows' own code pages. Undefined bytes decode to the control
// characters of the same value, as ICU decodes them, so the checks after decoding judge them alike.
bool codePageCodec(const QByteArray &charset, Codec &codec)
{
    static const struct { const char *name; UINT page; } pages[] = {
        {"iso-8859-2", 28592}, {"iso_8859-2", 28592}, {"latin2", 28592}, {"l2", 28592},
        {"iso-8859-3", 28593}, {"iso-8859-4", 28594}, {"iso-8859-5", 28595}, {"iso-8859-7", 28597},
        {"iso-8859-9", 28599}, {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"latin-9", 28605},
        {"windows-1250", 1250}, {"cp1250", 1250}, {"windows-1251", 1251}, {"cp1251", 1251},
        {"windows-1252", 1252}, {"cp1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
        {"windows-1257", 1257}, {"us-ascii", 20127}, {"ascii", 20127}, {"koi8-r", 20866},
        {"shift_jis", 932}, {"sjis", 932}, {"windows-31j", 932}, {"gbk", 936}, {"big5", 950},
    };
    // The name is trimmed and lower-cased, then matched exactly against the table.
    const QByteArray name = charset.trimmed().toLower();
    for (const auto &p : pages) {
        if (name != p.name)
            continue;
        const UINT page = p.page;
        codec.decode = [page](QByteArrayView bytes, bool &error) {
            error = false;
            if (bytes.isEmpty())
                return QString();
            // The first call, with no buffer, returns the length in UTF-16 units and the second
            // fills the text. A result of 0 for non-empty input means the call failed and is
            // reported through error.
            const int size = MultiByteToWideChar(page, 0, bytes.data(), int(bytes.size()), nullptr, 0);
            QString text(size, Qt::Uninitialized);
            MultiByteToWideChar(page, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t *>(text.data()), size);
            error = size == 0;
            return text;
        };
        codec.encode = [page](QStringView text) {
            if (text.isEmpty())
                return QByteArray();
            const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
            // Same two-call pattern, measuring the byte length first.
            const int size = WideCharToMultiByte(page, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
            QByteArray bytes(size, Qt::Uninitialized);
            WideCharToMultiByte(page, 0, wide, int(text.size()), bytes.data(), size, nullptr, nullptr);
            return bytes;
        };
        return true;
    }
    return false;
}
#else
bool codePageCodec(const QByteArray &, Codec &)
{
    // Off Windows only Qt's converters serve, so any set they do not know is refused.
    return false;
}
#endif

} // namespace

QByteArray BodyDecoder::declaredCharset(const QByteArray &contentType)
{
    // Parameters follow the media type, so part 0 is skipped. The first charset parameter wins,
    // with its name compared without case and its value unquoted. For example, text/html;
    // Charset="iso-8859-2" gives iso-8859-2. With no parameter the result is empty, which isUtf8
    // treats as UTF-8.
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        // The size test keeps a lone quote character from being stripped to nothing.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QString BodyDecoder::decode(const QByteArray &body, const QByteArray &contentType, const QString &address)
{
    const QByteArray charset = declaredCharset(contentType);
    const Utf8Scan utf8 = scanUtf8(body);

    if (isUtf8(charset)) {
        if (utf8.invalidAt >= 0)
            throw invalidBytes(address, charset.isEmpty() ? QStringLiteral("UTF-8 (nedeclarat de server)")
                                                          : QString::fromLatin1(charset),
                               body, utf8.invalidAt);
        // The scan found no ill-formed sequence, so the decoder gets only well-formed bytes.
        return QStringDecoder(QStringDecoder::Utf8).decode(body);
    }

    Codec codec;
    // Qt's converters are tried first; the code-page table serves only sets Qt cannot decode.
    if (QStringDecoder(charset.constData(), QStringConverter::Flag::Stateless).isValid()) {
        // The lambdas capture charset and body by reference, which holds because they run only
        // inside this call.
        codec.decode = [&charset](QByteArrayView bytes, bool &error) {
            // A fresh stateless decoder means no state or error carries over from another call.
            QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
            const QString text = decoder.decode(bytes);
            error = decoder.hasError();
            return text;
        };
        codec.encode = [&charset, &body](QStringView text) {
            QStringEncoder encoder = encoderFor(charset, body);
            return QByteArray(encoder.encode(text));
        };
        codec.markLength = byteOrderMarkLength(body, QStringConverter::encodingForName(charset.constData()));
    } else if (!codePageCodec(charset, codec)) {
        throw AppError(QStringLiteral("Serverul %1 a raspuns intr-un set de caractere necunoscut: \"%2\".")
                           .arg(address, QString::fromLatin1(charset)));
    }

    // Bytes that are well-formed UTF-8 with letters beyond ASCII are almost never text of another
    // set: its letters beyond ASCII would all have to fall into UTF-8's lead-and-follower pattern.
    if (utf8.invalidAt < 0 && utf8.multiByteAt >= 0)
        throw mismatchedBytes(address, charset,
                              QStringLiteral("sunt text UTF-8 (prima secventa UTF-8 de mai multi octeti incepe la "
                                             "octetul %1, numarat de la 0)")
                                  .arg(utf8.multiByteAt));

    bool decodeError = false;
    const QString text = codec.decode(body, decodeError);
    // The decoders do not all report what they replace, nor do they all refuse a lone
    // surrogate; a body is exactly valid when writing its text back gives its bytes again.
    const qsizetype mark = codec.markLength;
    const QByteArray again = codec.encode(text);
    const QByteArrayView original = QByteArrayView(body).sliced(mark);
    // The body is refused at the first byte where the re-encoded text departs from the original,
    // plus the mark. If one is a prefix of the other, that is the shorter length. Example:
    // original 41 42 FF against 41 42 3F gives byte 2.
    if (decodeError || again != original) {
        qsizetype at = 0;
        while (at < again.size() && at < original.size() && again.at(at) == original.at(at))
            ++at;
        throw invalidBytes(address, QString::fromLatin1(charset), body, mark + at);
    }
    // Turns a character index into a byte offset: the re-encoded length of the text before it,
    // plus the mark, which is exact since the round trip matched. Example: in UTF-16 with a 2-byte
    // mark, character 3 starts at byte 8.
    const auto byteOffsetOf = [&](qsizetype character) {
        return mark + codec.encode(QStringView(text).first(character)).size();
    };
    const qsizetype surrogate = firstLoneSurrogate(text);
    if (surrogate >= 0)
        throw invalidBytes(address, QString::fromLatin1(charset), body, byteOffsetOf(surrogate));
    // A C1 control can pass the round trip where a set maps bytes to it, as the code pages do for
    // undefined bytes. It is caught here and reported as bytes that do not match the declared set.
    const qsizetype control = firstC1Control(text);
    if (control >= 0)
        throw mismatchedBytes(address, charset,
                              QStringLiteral("octetii de la %1 (numarat de la 0) dau caracterul de control U+%2, "
                                             "care nu apare intr-un text")
                                  .arg(byteOffsetOf(control))
                                  .arg(hex(text.at(control).unicode(), 4)));
    return text;
}

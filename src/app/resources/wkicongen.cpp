// Renders the application icon from its SVG source into
//  - a Windows icon file with the eleven images of the main icon group
//    (16, 24, 32, 48, 64 px with a 256-colour palette; 16, 24, 32, 48, 64 px in 32-bit colour;
//    256 px in 32-bit colour stored as PNG), and
//  - PNG files for the freedesktop hicolor theme (<png-dir>/NxN/wkalvora.png), one per size given.
//
// Usage: wkicongen <source.svg> <out.ico> <png-dir> <size>...
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <map>
#include <vector>

namespace {

struct IcoImage
{
    int size;
    int bitCount;
    QByteArray data;
};

void putLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QImage render(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A pixel counts as opaque in the 1-bit mask when it is at least half covered.
bool opaque(QRgb px) { return qAlpha(px) >= 128; }

// BITMAPINFOHEADER as stored in an icon: the height covers the colour bitmap and the mask.
void putBitmapInfoHeader(QByteArray &out, int size, int bitCount, quint32 imageBytes, quint32 coloursUsed)
{
    putLe32(out, 40);
    putLe32(out, quint32(size));
    putLe32(out, quint32(size * 2));
    putLe16(out, 1);
    putLe16(out, quint16(bitCount));
    putLe32(out, 0); // BI_RGB
    putLe32(out, imageBytes);
    putLe32(out, 0);
    putLe32(out, 0);
    putLe32(out, coloursUsed);
    putLe32(out, 0);
}

// The AND mask: one bit per pixel, bottom-up, rows padded to 32 bits; a set bit is transparent.
void putMask(QByteArray &out, const QImage &argb)
{
    const int size = argb.width();
    const int stride = ((size + 31) / 32) * 4;
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            if (!opaque(line[x]))
                row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
}

QByteArray bitmap32(const QImage &argb)
{
    const int size = argb.width();
    QByteArray out;
    putBitmapInfoHeader(out, size, 32, quint32(size * size * 4), 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            const QRgb px = line[x];
            const char bgra[4] = {char(qBlue(px)), char(qGreen(px)), char(qRed(px)), char(qAlpha(px))};
            out.append(bgra, 4);
        }
    }
    putMask(out, argb);
    return out;
}

QByteArray bitmap8(const QImage &argb)
{
    const int size = argb.width();
    // Transparent pixels are masked out and drawn black; opaque ones keep their colour.
    QImage rgb(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        auto *dst = reinterpret_cast<QRgb *>(rgb.scanLine(y));
        for (int x = 0; x < size; ++x)
            dst[x] = opaque(src[x]) ? (src[x] | 0xff000000u) : qRgb(0, 0, 0);
    }
    const QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither | Qt::PreferDither);
    QList<QRgb> palette = indexed.colorTable();
    palette.resize(256, qRgb(0, 0, 0));

    const int stride = ((size + 3) / 4) * 4;
    QByteArray out;
    putBitmapInfoHeader(out, size, 8, quint32(stride * size), 256);
    for (QRgb c : palette) {
        const char bgr0[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), 0};
        out.append(bgr0, 4);
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        const uchar *line = indexed.constScanLine(y);
        for (int x = 0; x < size; ++x)
            row[x] = char(line[x]);
        out.append(row);
    }
    putMask(out, argb);
    return out;
}

QByteArray png(const QImage &argb)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    argb.save(&buffer, "PNG");
    return out;
}

QByteArray icoFile(const std::vector<IcoImage> &images)
{
    QByteArray out;
    putLe16(out, 0);
    putLe16(out, 1); // icon
    putLe16(out, quint16(images.size()));
    quint32 offset = quint32(6 + 16 * images.size());
    for (const IcoImage &img : images) {
        out.append(char(img.size >= 256 ? 0 : img.size));
        out.append(char(img.size >= 256 ? 0 : img.size));
        out.append(char(0)); // colour count: 0 for 256 colours and more
        out.append(char(0));
        putLe16(out, 1);
        putLe16(out, quint16(img.bitCount));
        putLe32(out, quint32(img.data.size()));
        putLe32(out, offset);
        offset += quint32(img.data.size());
    }
    for (const IcoImage &img : images)
        out.append(img.data);
    return out;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "wkicongen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: wkicongen <source.svg> <out.ico> <png-dir> <size>...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "wkicongen: cannot read %s\n", argv[1]);
        return 1;
    }
    // The icon file and the hicolor PNGs share most sizes: each is rendered once.
    std::map<int, QImage> rendered;
    const auto image = [&](int size) -> const QImage & {
        auto it = rendered.find(size);
        if (it == rendered.end())
            it = rendered.emplace(size, render(svg, size)).first;
        return it->second;
    };

    std::vector<IcoImage> images;
    for (int size : {16, 24, 32, 48, 64})
        images.push_back({size, 8, bitmap8(image(size))});
    for (int size : {16, 24, 32, 48, 64})
        images.push_back({size, 32, bitmap32(image(size))});
    images.push_back({256, 32, png(image(256))});
    if (!writeFile(QString::fromLocal8Bit(argv[2]), icoFile(images)))
        return 1;

    const QDir pngDir(QString::fromLocal8Bit(argv[3]));
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size < 1) {
            std::fprintf(stderr, "wkicongen: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString sub = QStringLiteral("%1x%1").arg(size);
        if (!pngDir.mkpath(sub) || !writeFile(pngDir.filePath(sub + QStringLiteral("/wkalvora.png")), png(image(size))))
            return 1;
    }
    return 0;
}

// Build tool: writes the program's icon at every size it is made at, made
// from the logo, as an icon theme lays them out (DIR/16x16/apps/peer-a.png...),
// or as one Windows icon file.
// Usage: make_icon LOGO DIR
//        make_icon --ico LOGO FILE.ico
//        make_icon --sizes      prints the sizes
#include "appicon.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <cstdio>

namespace {

// A Windows icon file holding every size as PNG, as Windows reads it since Vista.
QByteArray iconFile(const QImage &logo)
{
    QList<QByteArray> images;
    for (const int size : kIconSizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        squareIcon(logo, size).save(&buffer, "PNG");
        images.append(png);
    }
    const auto count = quint16(images.size());
    QByteArray file(6 + 16 * count, '\0');
    qToLittleEndian<quint16>(1, file.data() + 2); // an icon
    qToLittleEndian<quint16>(count, file.data() + 4);
    quint32 offset = quint32(file.size());
    for (int i = 0; i < count; ++i) {
        char *entry = file.data() + 6 + 16 * i;
        const int size = kIconSizes[i];
        entry[0] = char(size >= 256 ? 0 : size); // 0 stands for 256
        entry[1] = char(size >= 256 ? 0 : size);
        qToLittleEndian<quint16>(1, entry + 4);  // planes
        qToLittleEndian<quint16>(32, entry + 6); // bits per pixel
        qToLittleEndian<quint32>(quint32(images[i].size()), entry + 8);
        qToLittleEndian<quint32>(offset, entry + 12);
        offset += quint32(images[i].size());
    }
    for (const QByteArray &image : images)
        file += image;
    return file;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2 && arguments.at(1) == u"--sizes") {
        for (const int size : kIconSizes)
            std::printf("%d\n", size);
        return 0;
    }
    const bool ico = arguments.value(1) == u"--ico";
    if (arguments.size() != (ico ? 4 : 3)) {
        std::fprintf(stderr, "usage: make_icon LOGO DIR | make_icon --ico LOGO FILE.ico | make_icon --sizes\n");
        return 2;
    }
    const QString logoFile = arguments.at(ico ? 2 : 1);
    const QImage logo(logoFile);
    if (logo.isNull()) {
        std::fprintf(stderr, "make_icon: cannot read %s\n", qPrintable(logoFile));
        return 1;
    }
    if (ico) {
        QFile out(arguments.at(3));
        if (!out.open(QIODevice::WriteOnly) || out.write(iconFile(logo)) < 0 || !out.flush()) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(arguments.at(3)));
            return 1;
        }
        return 0;
    }
    for (const int size : kIconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(arguments.at(2)).arg(size);
        const QString file = folder + QStringLiteral("/peer-a.png");
        if (!QDir().mkpath(folder) || !squareIcon(logo, size).save(file, "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

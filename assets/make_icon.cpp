// Build tool: writes the program's icon at every size it is made at, made
// from the logo, as an icon theme lays them out (DIR/16x16/apps/peer-a.png...).
// Usage: make_icon LOGO DIR
//        make_icon --sizes      prints the sizes
#include "appicon.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2 && arguments.at(1) == u"--sizes") {
        for (const int size : kIconSizes)
            std::printf("%d\n", size);
        return 0;
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: make_icon LOGO DIR | make_icon --sizes\n");
        return 2;
    }
    const QImage logo(arguments.at(1));
    if (logo.isNull()) {
        std::fprintf(stderr, "make_icon: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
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

// Build tool: writes the program's icon at one size, made from the logo.
// Usage: make_icon LOGO SIZE OUT.png

#include "appicon.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    const int size = arguments.value(2).toInt(&ok);
    if (arguments.size() != 4 || !ok || size < 1 || size > 1024) {
        std::fprintf(stderr, "usage: make_icon LOGO SIZE OUT.png\n");
        return 2;
    }
    const QImage logo(arguments.at(1));
    if (logo.isNull()) {
        std::fprintf(stderr, "make_icon: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    if (!squareIcon(logo, size).save(arguments.at(3), "PNG")) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(arguments.at(3)));
        return 1;
    }
    return 0;
}

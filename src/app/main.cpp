#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("Tandemleaf: Velmoray was built. The window does not exist yet.\n");
    return 0;
}

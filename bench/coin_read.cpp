// A bare Coin3D read, as a program: the engine started and one world read, nothing
// drawn. bench_startup times it beside the host program's one-line session (the anchor of
// a command's start).
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    SoDB::init();
    SoInput in;
    if (!in.openFile(argv[1])) return 1;
    SoSeparator* root = SoDB::readAll(&in);
    if (!root) return 1;
    root->ref();
    root->unref();
    return 0;
}

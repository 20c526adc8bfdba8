// Coin's own start, as a program: what any process that draws a world pays before it
// touches one. bench_startup times it beside the host program's one-line session.
#include <Inventor/SoDB.h>

int main() {
    SoDB::init();
    return 0;
}

#include <malloc.h>

#include "app/launcher.h"

int main(int argc, char** argv) {
    // Each request thread would otherwise keep a malloc arena of its own and
    // the idle service would hold on to memory it used once.
    mallopt(M_ARENA_MAX, 2);
    return pellix::app::launcher(argc, argv);
}

#include "app/launcher.h"

int main(int argc, char** argv) { return pellix::app::launcher(argc, argv); }

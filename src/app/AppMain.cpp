// Program entry (filled in as the server comes together).
#include "app/AppMain.h"

namespace lpd {
int AppMain(int, char**) { return 0; }
}

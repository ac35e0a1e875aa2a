// Program entry: chooses the mode and runs it.
#pragma once

namespace lpd {
int AppMain(int argc, char** argv);
}

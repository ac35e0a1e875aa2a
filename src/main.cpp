// lpd: the Varnix LPD print server.
#include "app/AppMain.h"

int main(int argc, char** argv) {
    return lpd::AppMain(argc, argv);
}

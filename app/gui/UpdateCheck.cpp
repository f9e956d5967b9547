// Help > Check for Update...
#include "MainWindow.h"

void Tfrm_Main::Checkforupdate1Click() {}

// "Initialization...": activates the engine component a task needs.
#pragma once

#include "BusyDialog.h"

class Tfrm_Main;

class Tfrm_Init : public TBusyDialog {
    Q_OBJECT

public:
    explicit Tfrm_Init(Tfrm_Main& main);

    // 1 the image component, 2 the all-drives component, 3 the recorder component.
    int int_Burner = 0;
    // BurningDevicesOnly of component 2 or 3.
    bool bool_BurnersOnly = false;

protected:
    // Deactivates all three components, activates the chosen one and reads its device list;
    // a failed activation sets the main window's err_Init.
    void Work() override;

private:
    Tfrm_Main& main_;
};

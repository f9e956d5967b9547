// "Getting disc information...": reads the device and medium information of the recorder or
// the all-drives component.
#pragma once

#include "BusyDialog.h"

class Tfrm_Main;

class Tfrm_Read : public TBusyDialog {
    Q_OBJECT

public:
    explicit Tfrm_Read(Tfrm_Main& main);

    // True reads the recorder component, false the all-drives component.
    bool bool_Burner3 = false;

protected:
    // The results stay in the component's MediumInformation and LastError for the caller.
    void Work() override;

private:
    Tfrm_Main& main_;
};

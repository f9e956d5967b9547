#include "InitDialog.h"

#include "MainWindow.h"

Tfrm_Init::Tfrm_Init(Tfrm_Main& main)
    : TBusyDialog(QStringLiteral("Initialization..."), QStringLiteral("system-run"), &main),
      main_(main) {}

void Tfrm_Init::Work() {
    try {
        // Deactivating unloads the engine, so the chosen component starts afresh.
        main_.Burner.SetActive(false);
        main_.Burner2.SetActive(false);
        main_.Burner3.SetActive(false);
        TKivBurnerSDK* component = main_.Component(int_Burner);
        if (component == nullptr) {
            return;
        }
        component->SetActive(true);
        // Only the activation is judged here: a device list that can't be read leaves no
        // devices, which the task start reports as a missing drive.
        if (component->LastError() != 0 || !component->Active()) {
            main_.err_Init = true;
            return;
        }
        if (int_Burner != 1) {
            component->SetBurningDevicesOnly(bool_BurnersOnly);
            component->GetDevices();
        }
    } catch (const EKivBurnerSDK&) {
        main_.err_Init = true;
    }
}

#include "InitDialog.h"

#include "MainWindow.h"
#include "PendingCalls.h"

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
        if (int_Burner != 1 && component->Active()) {
            component->SetBurningDevicesOnly(bool_BurnersOnly);
            pending::GetDevices(*component);
        }
        if (component->LastError() != 0 || !component->Active()) {
            main_.err_Init = true;
        }
    } catch (const EKivBurnerSDK&) {
        main_.err_Init = true;
    }
}

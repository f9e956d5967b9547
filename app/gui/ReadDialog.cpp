#include "ReadDialog.h"

#include "BurnPage.h"
#include "MainWindow.h"
#include "PendingCalls.h"

Tfrm_Read::Tfrm_Read(Tfrm_Main& main)
    : TBusyDialog(QStringLiteral("Getting disc information..."), QStringLiteral("media-optical"),
                  &main),
      main_(main) {}

void Tfrm_Read::Work() {
    try {
        if (bool_Burner3) {
            TKivBurnerSDK& recorder = main_.Burner3;
            // On the log page (the disc verify after a burn) the recorder stays as the burn
            // left it.
            if (main_.CurrentPage() != Tfrm_Main::tab_Log) {
                recorder.SetActive(true);
                recorder.SetBurnDevice(main_.burnPage->SelectedRecorder() + 1);
            }
            pending::UnlockDevice(recorder, 0);
            pending::GetDeviceInfo(recorder, 0);
            pending::GetMediumInformation(recorder, 0);
        } else {
            pending::GetDeviceInfo(main_.Burner2, 0);
            pending::GetMediumInformation(main_.Burner2, 0);
        }
    } catch (const EKivBurnerSDK&) {
        // The caller judges LastError and the medium information.
    }
}

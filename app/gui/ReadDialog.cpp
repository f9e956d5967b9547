#include "ReadDialog.h"

#include "BurnPage.h"
#include "MainWindow.h"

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
                const int row = main_.burnPage->SelectedRecorder();
                if (row >= 0) {
                    recorder.SetBurnDevice(row + 1);
                }
            }
            recorder.UnlockDevice(0);
            recorder.GetDeviceInfo(0);
            recorder.GetMediumInformation(0);
        } else {
            main_.Burner2.GetDeviceInfo(0);
            main_.Burner2.GetMediumInformation(0);
        }
    } catch (const EKivBurnerSDK&) {
        // The caller judges LastError and the medium information.
    }
}

// The main window with one camera row connected on a running machine, for the benches that drive
// the window: boots the machine from the description, loads the driver, connects the row's
// camera through the window, hands everything to the body, then closes it all in reverse.
#pragma once

#include "InputGrid.h"
#include "MainForm.h"
#include "globals.h"
#include "tests/mainform_probe.h"

#include "hardware/machine.h"
#include "kavpci/kavpci.h"
#include "nt/boot.h"

namespace bench {

// colour is the row's Colour column ("Mono" or "Color").
template <class Body>
void WithConnectedCamera(const hardware::MachineDescription& description, const char* colour,
                         Body body) {
    nt::Kernel kernel(description);
    kernel.LoadDriver("VIDORDRV");
    {
        TMasterForm form;
        TMasterFormProbe p(form);
        p.InputGrid->AddRow("Bench", CameraRowType, "Offline", "Master", colour, "1");
        p.CamCount = 1;
        p.CurrentCamera = 1;
        p.InputGrid->Select(0);
        form.ConnectCameras();
        body(kernel, form, p);
        form.close();
    }
    vdr_Vidorclose();
    BoardOpen = false;
    kernel.UnloadDriver("VIDORDRV");
}

} // namespace bench

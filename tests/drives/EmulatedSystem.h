// An emulated recorder E: seen through the system's driver, as the engine sees drives.
#pragma once

#include "TestSupport.h"
#include "drives/SPTIDriver.h"
#include "drives/SystemTransport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace emulated {

// Drive E: of a configuration in a folder of its own; keys are further configuration lines.
class EmulatedSystem {
public:
    explicit EmulatedSystem(const std::string& medium = "CD-R", const std::string& keys = "") {
        std::ofstream(dir_ / "drives.ini") << "[E]\nvendor = TESSARY\nproduct = EMULATED RW\n"
                                              "revision = 1.00\nmedium = "
                                           << medium << "\nstate = disc.state\n"
                                           << keys;
        ::setenv(DrvLib::kEmulatedDrivesVariable, (dir_ / "drives.ini").c_str(), 1);
        driver_ = DrvLib::CreateSPTIDriver(0);
        ::unsetenv(DrvLib::kEmulatedDrivesVariable);
    }

    DrvLib::SPTIDriver& Driver() { return *driver_; }
    const testsupport::TempDir& Folder() const { return dir_; }

    // The index of drive E: after an enumeration; -1 when it is not listed.
    int IndexOfE() {
        EXPECT_TRUE(driver_->Enumerate());
        for (int i = 0; i < driver_->Count(); ++i) {
            if (driver_->GetDeviceRecord(i).name == "E:") {
                return i;
            }
        }
        return -1;
    }

    AutoPtr<DrvLib::MMDevice> Device() {
        const int index = IndexOfE();
        return index < 0 ? nullptr : driver_->CreateDevice(index);
    }

private:
    testsupport::TempDir dir_;
    DrvLib::DriverRef<DrvLib::SPTIDriver> driver_;
};

} // namespace emulated

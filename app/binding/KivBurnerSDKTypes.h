// The records that the binding component hands to the program.
#pragma once

#include "KivBurnerSDKEnums.h"

// What the engine's video scanner found out about a file.
struct TVideoFormat {
    bool Useable = false;
    int Width = 0;
    int Height = 0;
    int BitRate = 0;
    double FPS = 0.0;
    TAspectRatio AspectRatio = arSquarePixels;
    int Playtime = 0;
};

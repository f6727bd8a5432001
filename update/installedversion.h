#pragma once

// The installed version: the key version of settings.ini in the working directory.
class InstalledVersion final
{
public:
    // The stored number; 0 when the key is missing or holds no number.
    static double read();
    // Stores version; the file is on disk when this returns.
    static void write(double version);
};

#pragma once

#include "localservice.h"
#include "testworkdir.h"

// What a MainWindow under test needs around it: a temporary working directory and a local
// service on loopback. settings.ini points the start page at the service's blank page and the
// start-up update check at the service, which answers "no update", so the window's construction
// returns by itself. Tests add routes and change keys before they construct the window.
class ShellEnvironment final
{
public:
    ShellEnvironment();

    // True when the working directory and the service are up.
    bool isReady() const;

    TestWorkDir workDir;
    LocalService service;

private:
    bool started = false;
};

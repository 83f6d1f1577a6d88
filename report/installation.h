// How TAVIX is installed: the installer's registry entry and the library files.
#pragma once

void PrintInstallerVersion();
void PrintLibraryFiles();

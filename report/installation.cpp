// Placeholder until installation discovery lands.
#include "report/installation.h"

void PrintInstallerVersion() {}
void PrintLibraryFiles() {}

// The camera's readout ports, their speeds and each speed's gains with bit depths, and
// the features line of every port.
#pragma once

#include "loader/tavix_contract.h"

// Selects every port, speed and gain in turn and prints the three-level table. Throws
// TavixError at the first failed call; the camera keeps the last selection.
void ReportReadoutTable(CameraHandle handle);

// "    Features: MROI=..." for the selected port; never throws.
void ReportPortFeatures(CameraHandle handle);

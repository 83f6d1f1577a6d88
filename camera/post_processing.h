// The camera's post-processing features with their parameters, and its other features.
#pragma once

#include "loader/tavix_contract.h"

// "Post-processing:" with every feature and its parameters, or "Post-processing: N/A".
// Throws TavixError at the first failed call other than an id read (an id that cannot
// be read is -1).
void ReportPostProcessing(CameraHandle handle);

// "Other features: live-temp-readout=YES" when the temperature can be read during
// acquisition; nothing otherwise. Never throws.
void ReportOtherFeatures(CameraHandle handle);

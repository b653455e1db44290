// What the packer can tell, before the long work, of how the installer will
// read a package: each finding names its file and says what to do. It runs
// the installer's own scan over the entries' first bytes, so it says what
// the dialog would show.
#pragma once

#include <string>
#include <vector>

#include "package_plan.h"

// entries in archive order; ordered: an order file set that order.
void LintPackage(const std::vector<PackageEntry>& entries, const std::string& productCode, bool ordered,
                 std::vector<std::string>* warnings);

// The product name and version the installer reads from the package's
// description (the first FILE_ID.DIZ at the root), as the dialog shows
// them, in UTF-8; empty without one.
void DescribedProduct(const std::vector<PackageEntry>& entries, std::string* product, std::string* version);

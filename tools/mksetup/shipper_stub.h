// The stub as the shipper's: every setup file's copy of it carries the
// shipper's name and web address (in the installer's mark), icon and a
// version record of the product, in its resources. The stub's own file is
// never changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "archive_writer.h"

struct ShipperResources {
    std::optional<std::string> publisher, url, copyright;  // UTF-8, as given; unset: the stub's
    std::filesystem::path icon;                            // empty: the stub's own
    std::string productName, productVersion;  // from the description, UTF-8; either may be empty
    std::string fileName;                     // the setup file's, UTF-8
};

// At most this many UTF-16 units in the publisher, the web address and the
// copyright.
constexpr size_t kShipperTextLimit = 255;

// Checks what the options give (the texts, and the icon file), before
// anything is read of the product; the problem, or "".
std::string CheckShipperOptions(const ShipperResources& shipper);

// The stub `stub` (read from `stubName`) with the shipper's resources: the
// mark's publisher and web address, the icon group 1 and its icons, and a
// new version record 1. With requireMark, a stub without the installer's
// mark is refused ("not a setup stub: ..."); without it (tests that pack
// with a stub of zeros), such a stub is taken as it is, unless an option
// asks for resources. The problem, or "".
std::string MakeShipperStub(const Bytes& stub, const std::string& stubName, const ShipperResources& shipper,
                            bool requireMark, Bytes* out);

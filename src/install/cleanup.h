// Maintenance of the destination folder around the extract pass.
#pragma once

// Moves an existing PSAPI.DLL aside as NVPSAPI.DLL (never over an existing one).
void RenameOldPsapi(const wchar_t* destinationFolder);

#pragma once
// Where an INF's files come from and go to: a file's folder below the installation source
// ([SourceDisksFiles] and its disk's [SourceDisksNames] path, the ".amd64" sections first) and a copy
// section's target folder ([DestinationDirs], else DefaultDestDir, else the system folder).
#include "base/types.h"
#include "setup/inf_api.h"

// The file is the copy line's source name (field 2, else field 1) when InfContext is given, else
// FileName. *SourceId is its disk; the buffer gets the folder relative to the source root, without a
// leading or trailing backslash ("" for the root). ERROR_LINE_NOT_FOUND when [SourceDisksFiles] lacks it.
BOOL SetupGetSourceFileLocationA(HINF InfHandle, PINFCONTEXT InfContext, PCSTR FileName, UINT* SourceId,
                                 PSTR ReturnBuffer, DWORD ReturnBufferSize, DWORD* RequiredSize);
// The target folder of the section InfContext's line is in, else of Section, else the default one.
BOOL SetupGetTargetPathA(HINF InfHandle, PINFCONTEXT InfContext, PCSTR Section, PSTR ReturnBuffer,
                         DWORD ReturnBufferSize, DWORD* RequiredSize);

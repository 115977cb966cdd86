/*
 * Builds the store's error; the base class is initialised first, so the message reads both strings
 * before they are moved away.
 */
#include "Platform/FileStoring.h"

#include "Base/FileDescriptor.h"

namespace nimbrel {

FileStoreError::FileStoreError(std::string failedPath, std::string failedOperation, int errorNumber)
    : std::runtime_error(failedOperation + " " + failedPath + ": " + errorText(errorNumber)),
      path(std::move(failedPath)),
      operation(std::move(failedOperation)),
      code(errorNumber) {}

} // namespace nimbrel

/*
 * Gives the queue's notification names and payload keys their one definition.
 */
#include "nas-app/transfer/UploadSession.h"

const char* const kFileListChanged = "kFileListChanged";
const char* const kStopProcessing = "kStopProcessing";
const char* const kUploadDeviceKey = "deviceId";
const char* const kUploadDiskKey = "diskName";

// The Video for Windows calls the application's units use (names kept in namespace vfw so
// their Windows type names stay apart from the capture library's).
#pragma once

#include <vfw/vfw.h>

// Where the tests find this checkout's files and the build's programs.
// Generated into the build tree with the absolute folders (tree_paths.cc.in),
// so that no other object of the tests names a folder and the compiler cache
// serves them to a clone in another folder.
//
// Each is a string constant: safe to call between fork and exec.
#ifndef TESTS_SUPPORT_TREE_PATHS_H_
#define TESTS_SUPPORT_TREE_PATHS_H_

namespace testsupport {

// The checkout's top folder (scenarios, the page's files, sample files).
const char* sourceDir();
// The build's testbed/ folder: the simulated programs (testbed-*) and the
// media made with the build.
const char* testbedDir();
// Where the browser tests keep their screenshots (the build's
// Testing/screenshots).
const char* screenshotDir();
// The programs some tests start and kill: the cache's crash writer, the
// cache's upload client, and the demo.
const char* cacheCrashWriter();
const char* cacheUploadClient();
const char* demoProgram();

}  // namespace testsupport

#endif  // TESTS_SUPPORT_TREE_PATHS_H_

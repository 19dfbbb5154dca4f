// Where the demo finds its scenario and the programs it starts. Generated
// into the build tree with the absolute folders (DemoPaths.cc.in), so that
// the demo's other objects name no folder and the compiler cache serves
// them to a clone in another folder.
#ifndef DEMO_DEMOPATHS_H_
#define DEMO_DEMOPATHS_H_

// The scenario the demo starts by default (demo/scenario.json).
const char* demoScenarioFile();
// The build's testbed/ folder, where testbed-homenet and the programs it
// starts are.
const char* demoTestbedDir();
// korvista-demo, the camera application's page.
const char* cameraDemoProgram();

#endif  // DEMO_DEMOPATHS_H_

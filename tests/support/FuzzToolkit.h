#pragma once

// The toolkit as a fuzz target of a connection part needs it: started once
// per process with an application object for bus bindings and posts, log
// records formatted as the product formats them and then dropped, and a
// failed toolkit assertion turned into a crash, since it is a finding.
class FuzzToolkit {
public:
    // Any number of calls; the first starts the toolkit. Main thread.
    static void start();
};

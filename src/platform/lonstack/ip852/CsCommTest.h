#pragma once

namespace lonstack {

// Results of a check of the configuration server. [P numbers, D names]
class CsCommTest {
public:
    enum eCsCommTestSts : int {
        eRunning = 0,
        eOk = 1,        // the server answered and names itself
        eOkOther = 2,   // it answered but names another server
        eNoServer = 3,  // no server address
        eSendFailed = 4,
        eNoAnswer = 5,
    };
};

} // namespace lonstack

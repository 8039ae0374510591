/*
 * Gives tests two independent starting points: a constant JSON text, and a function that assembles
 * a database through chained with-calls and a few direct field assignments. Neither is made from
 * the other, and they differ on purpose-relevant details, so an expected value must be taken from
 * the form the test uses. The text has Office alone, a TP2 whose devices are null, and a list of
 * faults; the function adds Plant, fills TP2 and sets no faults. Within each, objects refer to one
 * another by handle, so a changed handle must be changed everywhere it is repeated.
 */
#pragma once

// Network databases the NSS tests share: the file form of the example database, and the
// networks Plant and Office built in code.

#include "platform/nss/NssDatabase.h"

#include <string>

namespace nss_test {

// Every member of the file, once.
inline const char* const kExampleJson = R"({
  "platform": { "lcaRegistered": true, "registrationFixes": true,
                "registry": { "HKLM\\SOFTWARE\\LonWorks": { "LonWorks Path": "C:\\LonWorks" } } },
  "objectServer": { "alreadyOpen": false, "opens": true, "offersNetworks": true, "version": "3.20",
                    "locales": [ {"name":"L0"}, {"name":"L1"}, {"name":"L2"}, {"name":"L3"},
                                 {"name":"Model","settings":{"8":"x","10":3}} ] },
  "catalog": { "present": true, "expectFolder": "C:\\LonWorks\\types", "openResult": 0, "handle": 5,
               "files": [ {"programId":"9000010000000000","scope":6,"index":1,"name":"std.fpt"} ] },
  "networks": [
    { "name": "Office", "description": "the office", "databasePath": "C:\\db\\office", "openState": 1, "handle": 12,
      "systems": [ { "domainId": "2A", "subsystems": [
          { "name": "Building", "appDevices": [], "routers": [], "subsystems": [
              { "name": "Floor2", "appDevices": [ {"name":"d10","handle":10} ], "routers": [ {"name":"R7","handle":7} ],
                "subsystems": [] } ] } ] } ],
      "niDevices": [ { "deviceHandle": 11 }, { "deviceHandle": 99, "otherKind": true } ],
      "channels": [
        { "name": "TP1", "transceiverId": 4, "handle": 1,
          "devices": [ { "name":"d10","handle":10,"node":3,"subnet":1,"neuronId":"05001A2B3C4D",
                         "programId":"9000010000000000","template":{"first":"T1","second":"E1"},
                         "location":"hall","description":"lamp","authenticationKey":"0123456789AB" } ],
          "routers": [ { "name":"R7","handle":7,"routerClass":3,"location":"","description":"","authenticationKey":"",
                         "sides": [ {"channel":1,"node":1,"subnet":1,"neuronId":"050000000001","programId":"8000010101000401"},
                                    {"channel":2,"node":1,"subnet":2,"neuronId":"050000000002","programId":"8000010101000401"} ] } ] },
        { "name": "TP2", "transceiverId": 4, "handle": 2, "devices": null } ] } ],
  "faults": [ { "at": "networks[Office].channels[2].devices", "code": "80004003" },
              { "at": "catalog.call13", "code": "0x80004005", "call": 2 } ]
})";

// Plant, with one channel and device, then Office: domain 2A, handle 12; channel TP1 (handle
// 1) with d10 and the network interface d11, channel TP2 (handle 2) with d20; router R7
// between them; subsystems ALL, Discovered and Building > Floor2 (d10 and R7). The registry
// and the catalog are there, with files for d10's program id.
inline nss::NssDatabase plantAndOffice()
{
    using namespace nss;
    // A local built afresh on each call and returned by value, so a test can adjust its database
    // without changing the starting point of the next one.
    NssDatabase db;
    db.withLonWorksPath("C:\\LonWorks");
    // Keep this in step with the path above: it is C:\LonWorks followed by \types.
    db.catalog.expectFolder = nssText("C:\\LonWorks\\types");
    db.catalog.handle = 5;
    // The first three rows carry the program id that d10 and d11 share, the last one that of d20.
    // A file name does not identify a row: std.fpt is listed under both ids. Plant's pd has an id
    // that differs from d10's in its last digit and has no row.
    db.catalog.files = {
        {nssText("9000010000000000"), 6, 0, nssText("std.fpt")},
        {nssText("9000010000000000"), 6, 1, nssText("std.fmt")},
        {nssText("9000010000000000"), 2, 0, nssText("office.fpt")},
        {nssText("0001"), 1, 5, nssText("std.fpt")},
    };
    // Plant goes in before Office. Its network, channel and device handles (3, 5 and 50) differ
    // from Office's (12; 1 and 2; 10, 11 and 20), so a handle looked up in the wrong network does
    // not match by chance.
    db.withNetwork(NssNetwork("Plant").withDomain("11", 3).withChannel(
        NssChannel("PTP", 4, 5).withDevice(NssDevice("pd", 50).withProgramId("9000010000000007"))));

    // Built once because both Office channels take the same router. The first argument of each
    // side is a channel handle, 1 for TP1 and 2 for TP2, and the address is subnet, then node:
    // side 2 is node 1 in subnet 2, where d20 also sits.
    const NssRouter r7 = NssRouter("R7", 7).withClass(3).withSides(
        NssRouterSide(1, "050000000001", "8000010101000401").withAddress(1, 1),
        NssRouterSide(2, "050000000002", "8000010101000402").withAddress(2, 1));
    NssNetwork office("Office");
    // The network interface is given by handle, and 11 is d11 on TP1. Subsystems repeat the name
    // and handle of devices placed on channels: d10 is in both ALL and Floor2, so a walk over
    // subsystems meets it twice, while d11 is in none. Building holds nothing directly, so
    // Floor2's d10 and R7 are found only by descending.
    office.withDomain("2A", 12)
        .withNiDevice(11)
        .withChannel(NssChannel("TP1", 4, 1)
                         .withDevice(NssDevice("d10", 10)
                                         .withAddress(1, 3)
                                         .withNeuronId("05001A2B3C4D")
                                         .withProgramId("9000010000000000")
                                         .withTemplate("T1", "E1")
                                         .withLocation("hall")
                                         .withDescription("lamp"))
                         .withDevice(NssDevice("d11", 11).withAddress(1, 125).withProgramId("9000010000000000"))
                         .withRouter(r7))
        .withChannel(NssChannel("TP2", 30, 2)
                         .withDevice(NssDevice("d20", 20).withAddress(2, 4).withProgramId("0001"))
                         .withRouter(r7))
        .withSubsystem(NssSubsystem("ALL").withDevice("d10", 10))
        .withSubsystem(NssSubsystem("Discovered").withDevice("d20", 20))
        .withSubsystem(NssSubsystem("Building").withSubsystem(
            NssSubsystem("Floor2").withDevice("d10", 10).withRouter("R7", 7)));
    // Path and open state match those in the JSON text; nothing here sets either for Plant.
    office.databasePath = nssText("C:\\db\\office");
    office.openState = 1;
    db.withNetwork(office);
    return db;
}

} // namespace nss_test

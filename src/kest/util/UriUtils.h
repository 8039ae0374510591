#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Uri.h"

#include <string>

namespace kest {
namespace util {

// The grammar of document URIs: which segment position holds which keyword,
// and what kind of target a URI names. Positions beyond the last segment read
// as the empty text, so every test on a short URI is simply false.
class KEST_API UriUtils {
public:
    UriUtils() = delete;

    // Segment positions; 0 is the segment after the leading "/".
    static constexpr unsigned pos_tilde = 0;
    static constexpr unsigned pos_command = 1;
    static constexpr unsigned pos_docID = 1;
    static constexpr unsigned pos_delegate = 2;
    static constexpr unsigned pos_meta = 2;
    static constexpr unsigned pos_extension = 2;
    static constexpr unsigned pos_fb = 2;
    static constexpr unsigned pos_appDp = 2;
    static constexpr unsigned pos_appDpID = 3;
    static constexpr unsigned pos_meta_status = 3;
    static constexpr unsigned pos_meta_tag = 3;
    static constexpr unsigned pos_meta_id = 3;
    static constexpr unsigned pos_fbID = 3;
    static constexpr unsigned pos_command_state = 3;
    static constexpr unsigned pos_command_service = 3;
    static constexpr unsigned pos_rest = 4;
    static constexpr unsigned pos_fb_meta = 4;
    static constexpr unsigned pos_dp = 4;
    static constexpr unsigned pos_cmdID = 4;
    static constexpr unsigned pos_rest_dpID = 5;
    static constexpr unsigned pos_fb_meta_tag = 5;
    static constexpr unsigned pos_dpID = 5;
    static constexpr unsigned pos_processingState = 5;
    static constexpr unsigned pos_cmdLastUpdate = 5;
    static constexpr unsigned pos_cmdArg = 5;
    static constexpr unsigned pos_cmdResult = 5;
    static constexpr unsigned pos_rest_dat = 6;
    static constexpr unsigned pos_dat = 6;
    static constexpr unsigned pos_cfg = 6;
    static constexpr unsigned pos_rest_value = 7;
    static constexpr unsigned pos_dat_value = 7;
    static constexpr unsigned pos_cfg_tag = 7;

    // Segment keywords.
    static const std::string str_tilde;           // "~"
    static const std::string str_command;         // "cmd"
    static const std::string str_command_state;   // "state"
    static const std::string str_command_service; // "service"
    static const std::string str_processingState; // "processingState"
    static const std::string str_lastUpdate;      // "lastUpdate"
    static const std::string str_arg;             // "arg"
    static const std::string str_result;          // "result"
    static const std::string str_meta;            // "meta"
    static const std::string str_meta_id;         // "id"
    static const std::string str_meta_status;     // "status"
    static const std::string str_fb;              // "fb"
    static const std::string str_dp;              // "dp"
    static const std::string str_cp;              // "cp"
    static const std::string str_dat;             // "dat"
    static const std::string str_dat_value;       // "value"
    static const std::string str_cfg;             // "cfg"
    static const std::string str_tag;             // "tag"
    static const std::string str_rest;            // "rest"
    static const std::string str_delegate;        // "delegate"
    static const std::string str_extension;       // "extension"
    static const std::string str_type;            // "type"
    static const std::string str_dev;             // "dev"
    static const std::string str_GET;             // "GET"
    static const std::string str_POST;            // "POST"
    static const std::string str_PUT;             // "PUT"
    static const std::string str_DELETE;          // "DELETE"

    // What every getter returns when the part asked for is missing.
    static const std::string noValue;

    // Generic segment tests.
    static const std::string& getPart(const base::Uri& uri, unsigned pos);
    // The segment at pos when the one before it equals the keyword (an empty
    // keyword always matches); noValue at pos 0.
    static const std::string& getPart(const base::Uri& uri, const std::string& keyword, unsigned pos);
    static bool isPart(const base::Uri& uri, const std::string& keyword, unsigned pos);
    // Exactly pos + 1 segments.
    static bool isFinal(const base::Uri& uri, unsigned pos);
    // Ends in an empty segment (text form ends in "/").
    static bool isList(const base::Uri& uri);
    static bool isList(const base::Uri& uri, unsigned pos);
    static bool isPostUri(const base::Uri& uri);

    // Classifiers.
    static bool isCommand(const base::Uri& uri);
    static bool isState(const base::Uri& uri);
    static bool isService(const base::Uri& uri);
    static bool isStateOrService(const base::Uri& uri);
    static bool isCmdProcessingState(const base::Uri& uri);
    static bool isCmdLastUpdate(const base::Uri& uri);
    static bool isCmdArg(const base::Uri& uri);
    static bool isCmdResult(const base::Uri& uri);
    static bool isMeta(const base::Uri& uri);
    static bool isMetaId(const base::Uri& uri);
    static bool isMetaStatus(const base::Uri& uri);
    static bool isMetaTag(const base::Uri& uri);
    static bool isExtension(const base::Uri& uri);
    static bool isDelegate(const base::Uri& uri);
    static bool isAppDp(const base::Uri& uri);
    static bool isFb(const base::Uri& uri);
    static bool isFbList(const base::Uri& uri);
    static bool isFbMeta(const base::Uri& uri);
    static bool isFbMetaTag(const base::Uri& uri);
    static bool isDp(const base::Uri& uri);
    static bool isCp(const base::Uri& uri);
    static bool isDpList(const base::Uri& uri);
    static bool isCpList(const base::Uri& uri);
    static bool isDpDat(const base::Uri& uri);
    static bool isDpDatValue(const base::Uri& uri);
    static bool isDpCfg(const base::Uri& uri);
    static bool isDpCfgTag(const base::Uri& uri);
    static bool isRestDpRequest(const base::Uri& uri);

    // Whole-target classifiers: the classifier plus an exact segment count.
    static bool isWholeDocument(const base::Uri& uri);
    static bool isWholeMeta(const base::Uri& uri);
    static bool isWholeMetaStatus(const base::Uri& uri);
    static bool isWholeExtension(const base::Uri& uri);
    static bool isWholeFbColl(const base::Uri& uri);
    static bool isWholeFb(const base::Uri& uri);
    static bool isWholeFbMeta(const base::Uri& uri);
    static bool isWholeDpColl(const base::Uri& uri);
    static bool isWholeDp(const base::Uri& uri);
    static bool isWholeDpDat(const base::Uri& uri);
    static bool isWholeDpCfg(const base::Uri& uri);
    static bool isWholeDpDatValue(const base::Uri& uri);
    static bool isWholeState(const base::Uri& uri);
    static bool isWholeService(const base::Uri& uri);
    static bool isWholeStateOrService(const base::Uri& uri);
    static bool isWholeCmd(const base::Uri& uri);
    static bool isWholeCmdArg(const base::Uri& uri);
    static bool isWholeCmdResult(const base::Uri& uri);

    // Getters: a segment of the URI, or noValue.
    static const std::string& getDocumentId(const base::Uri& uri);
    static const std::string& getCmdId(const base::Uri& uri);
    static const std::string& getFbId(const base::Uri& uri);
    static const std::string& getAppDpId(const base::Uri& uri);
    static const std::string& getDpId(const base::Uri& uri);
    // The rest data-point id; an empty text (not noValue) for other URIs.
    static const std::string& getRestDp(const base::Uri& uri);

    // "fb/dp/dpId" (or with "cp"); empty unless the URI names a data point.
    static std::string getFbDp(const base::Uri& uri);
    // New absolute URIs of the leading segments up to the id named.
    static base::Uri cutToDocumentId(const base::Uri& uri);
    static base::Uri cutToFbId(const base::Uri& uri);
    static base::Uri cutToDpId(const base::Uri& uri);
    // out := the relative URI of the segments from start on; false when start
    // is beyond the segment count. out may be uri itself.
    static bool getSubPath(const base::Uri& uri, unsigned start, base::Uri& out);
    // Matches subPath against the segments after the document id and puts the
    // segments beyond it into out; false on a mismatch or a relative/empty URI.
    // out may be uri itself.
    static bool cutDocSubPath(const base::Uri& uri, const std::string& subPath, base::Uri& out);
    // Strips "~", the document id and "delegate" from a delegated request.
    static void clearDelegate(base::Uri& uri);
    // "/~/type/dev/" + type name + "?programId=" + program id +
    // "&responseFormat=typeName", joined as they are. False (with a warning, out
    // unchanged) when the name or the id holds "?", "&", "#" or "%".
    static bool getTypeRequestByProgId(base::Uri& out, const std::string& typeName, const std::string& progId);

private:
    static base::Uri cutToAbsolute(const base::Uri& uri, unsigned last);
};

} // namespace util
} // namespace kest

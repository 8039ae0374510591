/*
 * Decides what a document URI names by comparing the segments at fixed positions with keywords,
 * and cuts or builds URIs from such segments. Classifiers build on each other, for example from
 * isCommand over isState to isCmdArg, and the isWhole forms also demand an exact segment count, so
 * a URI that goes deeper no longer matches. Getters check keyword and count before they index.
 * Those that return a reference point into the given URI or at a static text, so the URI must
 * outlive the result and keep its segments unchanged.
 */
#include "kest/util/UriUtils.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace util {

using base::LogText;
using base::Logger;
using base::Uri;

// Keywords are compared byte for byte, case included, and also go into the URIs built here, so
// changing a spelling changes both what is recognised and what is produced.
const std::string UriUtils::str_tilde = "~";
const std::string UriUtils::str_command = "cmd";
const std::string UriUtils::str_command_state = "state";
const std::string UriUtils::str_command_service = "service";
const std::string UriUtils::str_processingState = "processingState";
const std::string UriUtils::str_lastUpdate = "lastUpdate";
const std::string UriUtils::str_arg = "arg";
const std::string UriUtils::str_result = "result";
const std::string UriUtils::str_meta = "meta";
const std::string UriUtils::str_meta_id = "id";
const std::string UriUtils::str_meta_status = "status";
const std::string UriUtils::str_fb = "fb";
const std::string UriUtils::str_dp = "dp";
const std::string UriUtils::str_cp = "cp";
const std::string UriUtils::str_dat = "dat";
const std::string UriUtils::str_dat_value = "value";
const std::string UriUtils::str_cfg = "cfg";
const std::string UriUtils::str_tag = "tag";
const std::string UriUtils::str_rest = "rest";
const std::string UriUtils::str_delegate = "delegate";
const std::string UriUtils::str_extension = "extension";
const std::string UriUtils::str_type = "type";
const std::string UriUtils::str_dev = "dev";
const std::string UriUtils::str_GET = "GET";
const std::string UriUtils::str_POST = "POST";
const std::string UriUtils::str_PUT = "PUT";
const std::string UriUtils::str_DELETE = "DELETE";

const std::string UriUtils::noValue;

namespace {

size_t count(const Uri& uri)
{
    return uri.getParts().size();
}

bool is(const Uri& uri, unsigned pos, const std::string& keyword)
{
    return UriUtils::isPart(uri, keyword, pos);
}

// Data points and their "cp" siblings share one layout and differ only in the keyword at segment
// 4.
bool isDpOrCpKeyword(const Uri& uri)
{
    return is(uri, UriUtils::pos_dp, UriUtils::str_dp) || is(uri, UriUtils::pos_dp, UriUtils::str_cp);
}

} // namespace

// The bounds check here is what lets the classifiers ask for a position without looking at the
// length first.
const std::string& UriUtils::getPart(const Uri& uri, unsigned pos)
{
    const Uri::Parts& parts = uri.getParts();
    return pos < parts.size() ? parts[pos] : noValue;
}

const std::string& UriUtils::getPart(const Uri& uri, const std::string& keyword, unsigned pos)
{
    // Position 0 has no segment before it, and pos - 1 would wrap. For "/~/D/fb/F", the keyword
    // "fb" with pos 3 gives "F".
    if (pos == 0 || pos >= count(uri)) return noValue;
    if (!keyword.empty() && uri.getParts()[pos - 1] != keyword) return noValue;
    return uri.getParts()[pos];
}

bool UriUtils::isPart(const Uri& uri, const std::string& keyword, unsigned pos)
{
    // An empty keyword acts as a wildcard and matches even at a position the URI does not have.
    return keyword.empty() || getPart(uri, pos) == keyword;
}

bool UriUtils::isFinal(const Uri& uri, unsigned pos)
{
    // The cast comes before the addition, so that the sum is formed in size_t and the largest
    // unsigned pos does not wrap to 0.
    return count(uri) == static_cast<size_t>(pos) + 1;
}

bool UriUtils::isList(const Uri& uri)
{
    // The emptiness test comes first because getLast is asked only when there is a segment.
    return !uri.isEmpty() && uri.getLast().empty();
}

bool UriUtils::isList(const Uri& uri, unsigned pos)
{
    // isFinal proves that pos is the last index, which makes the direct access valid.
    return isFinal(uri, pos) && uri.getParts()[pos].empty();
}

bool UriUtils::isPostUri(const Uri& uri)
{
    // Looks at the count alone; the text of the single segment does not matter.
    return count(uri) == 1;
}

bool UriUtils::isCommand(const Uri& uri)
{
    return is(uri, pos_command, str_command);
}

bool UriUtils::isState(const Uri& uri)
{
    // The layout is "/~/cmd/D/state/C", with the document id at segment 2 and the command id at
    // segment 4. A service URI has "service" in place of "state".
    return isCommand(uri) && is(uri, pos_command_state, str_command_state);
}

bool UriUtils::isService(const Uri& uri)
{
    return isCommand(uri) && is(uri, pos_command_service, str_command_service);
}

bool UriUtils::isStateOrService(const Uri& uri)
{
    return isState(uri) || isService(uri);
}

bool UriUtils::isCmdProcessingState(const Uri& uri)
{
    // The parts of a command share segment 5, so a URI matches at most one of processingState,
    // lastUpdate, arg and result.
    return isStateOrService(uri) && is(uri, pos_processingState, str_processingState);
}

bool UriUtils::isCmdLastUpdate(const Uri& uri)
{
    return isStateOrService(uri) && is(uri, pos_cmdLastUpdate, str_lastUpdate);
}

bool UriUtils::isCmdArg(const Uri& uri)
{
    return isStateOrService(uri) && is(uri, pos_cmdArg, str_arg);
}

bool UriUtils::isCmdResult(const Uri& uri)
{
    return isStateOrService(uri) && is(uri, pos_cmdResult, str_result);
}

bool UriUtils::isMeta(const Uri& uri)
{
    return is(uri, pos_meta, str_meta);
}

bool UriUtils::isMetaId(const Uri& uri)
{
    return isMeta(uri) && is(uri, pos_meta_id, str_meta_id);
}

bool UriUtils::isMetaStatus(const Uri& uri)
{
    // Allows one segment below "status", at index 4, but nothing deeper. isWholeMetaStatus
    // excludes that one as well.
    return isMeta(uri) && is(uri, pos_meta_status, str_meta_status) && count(uri) < 6;
}

bool UriUtils::isMetaTag(const Uri& uri)
{
    return isMeta(uri) && is(uri, pos_meta_tag, str_tag);
}

bool UriUtils::isExtension(const Uri& uri)
{
    return is(uri, pos_extension, str_extension);
}

bool UriUtils::isDelegate(const Uri& uri)
{
    // Unlike the neighbouring classifiers this also demands "~", because clearDelegate removes the
    // leading three segments on the strength of this test.
    return is(uri, pos_tilde, str_tilde) && is(uri, pos_delegate, str_delegate);
}

bool UriUtils::isAppDp(const Uri& uri)
{
    // "dp" at segment 2 sits directly below the document, as in "/~/D/dp/P"; the data points of
    // isDp have it at segment 4, below an fb id.
    return is(uri, pos_appDp, str_dp);
}

bool UriUtils::isFb(const Uri& uri)
{
    return is(uri, pos_fb, str_fb);
}

bool UriUtils::isFbList(const Uri& uri)
{
    // True for "/~/D/fb/", whose fourth segment is empty. "/~/D/fb" has three segments and is not
    // a list in this sense.
    return isFb(uri) && isList(uri, pos_fbID);
}

bool UriUtils::isFbMeta(const Uri& uri)
{
    return isFb(uri) && is(uri, pos_fb_meta, str_meta);
}

bool UriUtils::isFbMetaTag(const Uri& uri)
{
    return isFbMeta(uri) && is(uri, pos_fb_meta_tag, str_tag);
}

bool UriUtils::isDp(const Uri& uri)
{
    // Accepts "cp" as well as "dp", and so do the dat and cfg classifiers built on it. Use isCp to
    // tell them apart.
    return isDpOrCpKeyword(uri);
}

bool UriUtils::isCp(const Uri& uri)
{
    return is(uri, pos_dp, str_cp);
}

bool UriUtils::isDpList(const Uri& uri)
{
    // Tests the "dp" keyword directly, because isDp would let the "cp" list through too.
    return is(uri, pos_dp, str_dp) && isList(uri, pos_dpID);
}

bool UriUtils::isCpList(const Uri& uri)
{
    return is(uri, pos_dp, str_cp) && isList(uri, pos_dpID);
}

bool UriUtils::isDpDat(const Uri& uri)
{
    return isDp(uri) && is(uri, pos_dat, str_dat);
}

bool UriUtils::isDpDatValue(const Uri& uri)
{
    // The full form is "/~/D/fb/F/dp/P/dat/value", with "dat" at segment 6 and "value" at segment
    // 7.
    return isDpDat(uri) && is(uri, pos_dat_value, str_dat_value);
}

bool UriUtils::isDpCfg(const Uri& uri)
{
    return isDp(uri) && is(uri, pos_cfg, str_cfg);
}

bool UriUtils::isDpCfgTag(const Uri& uri)
{
    return isDpCfg(uri) && is(uri, pos_cfg_tag, str_tag);
}

bool UriUtils::isRestDpRequest(const Uri& uri)
{
    // "rest" takes the place of "dp" at segment 4, so such a URI is not an isDp one although "dat"
    // and "value" sit at the same positions. The text of the first four segments is not tested.
    return is(uri, pos_rest, str_rest) && is(uri, pos_rest_dat, str_dat) && is(uri, pos_rest_value, str_dat_value) &&
           count(uri) == 8;
}

bool UriUtils::isWholeDocument(const Uri& uri)
{
    // The "cmd" keyword takes segment 1 and pushes the document id to segment 2, so "/~/cmd/D"
    // needs three segments where "/~/D" needs two.
    return count(uri) == (isCommand(uri) ? 3u : 2u);
}

bool UriUtils::isWholeMeta(const Uri& uri)
{
    return isMeta(uri) && count(uri) == 3;
}

bool UriUtils::isWholeMetaStatus(const Uri& uri)
{
    return isMetaStatus(uri) && count(uri) == 4;
}

bool UriUtils::isWholeExtension(const Uri& uri)
{
    return isExtension(uri) && count(uri) == 3;
}

bool UriUtils::isWholeFbColl(const Uri& uri)
{
    return isFb(uri) && count(uri) == 3;
}

bool UriUtils::isWholeFb(const Uri& uri)
{
    // A trailing "/" adds an empty segment that counts, so "/~/D/fb/" has four segments and
    // matches here as well as in isFbList.
    return isFb(uri) && count(uri) == 4;
}

bool UriUtils::isWholeFbMeta(const Uri& uri)
{
    return isFbMeta(uri) && count(uri) == 5;
}

bool UriUtils::isWholeDpColl(const Uri& uri)
{
    // The collection ends at its keyword, as in "/~/D/fb/F/dp"; the id that follows makes six
    // segments.
    return isDp(uri) && count(uri) == 5;
}

bool UriUtils::isWholeDp(const Uri& uri)
{
    return isDp(uri) && count(uri) == 6;
}

bool UriUtils::isWholeDpDat(const Uri& uri)
{
    return isDpDat(uri) && count(uri) == 7;
}

bool UriUtils::isWholeDpCfg(const Uri& uri)
{
    return isDpCfg(uri) && count(uri) == 7;
}

bool UriUtils::isWholeDpDatValue(const Uri& uri)
{
    return isDpDatValue(uri) && count(uri) == 8;
}

bool UriUtils::isWholeState(const Uri& uri)
{
    return isState(uri) && count(uri) == 4;
}

bool UriUtils::isWholeService(const Uri& uri)
{
    return isService(uri) && count(uri) == 4;
}

bool UriUtils::isWholeStateOrService(const Uri& uri)
{
    return isWholeState(uri) || isWholeService(uri);
}

bool UriUtils::isWholeCmd(const Uri& uri)
{
    // Five segments end at the command id, one more than the state or service level above it and
    // one fewer than its arg or result.
    return isStateOrService(uri) && count(uri) == 5;
}

bool UriUtils::isWholeCmdArg(const Uri& uri)
{
    return isCmdArg(uri) && count(uri) == 6;
}

bool UriUtils::isWholeCmdResult(const Uri& uri)
{
    return isCmdResult(uri) && count(uri) == 6;
}

const std::string& UriUtils::getDocumentId(const Uri& uri)
{
    // A command URI is settled on this line even when its id is missing: "/~/cmd" gives noValue
    // and does not fall through to report "cmd" as the document id.
    if (isCommand(uri)) return count(uri) >= 3 ? uri.getParts()[2] : noValue;
    if (count(uri) >= 2 && is(uri, pos_tilde, str_tilde)) return uri.getParts()[pos_docID];
    return noValue;
}

const std::string& UriUtils::getCmdId(const Uri& uri)
{
    if ((isService(uri) || is(uri, pos_command_state, str_command_state)) && count(uri) >= 5)
        return uri.getParts()[pos_cmdID];
    return noValue;
}

const std::string& UriUtils::getFbId(const Uri& uri)
{
    // The keyword alone is not enough: "/~/D/fb" passes isFb but has no segment 3 to read.
    return isFb(uri) && count(uri) >= 4 ? uri.getParts()[pos_fbID] : noValue;
}

const std::string& UriUtils::getAppDpId(const Uri& uri)
{
    return isAppDp(uri) && count(uri) >= 4 ? uri.getParts()[pos_appDpID] : noValue;
}

const std::string& UriUtils::getDpId(const Uri& uri)
{
    // Works for both keywords, so the caller needs isCp to know which kind the id belongs to.
    return isDpOrCpKeyword(uri) && count(uri) >= 6 ? uri.getParts()[pos_dpID] : noValue;
}

const std::string& UriUtils::getRestDp(const Uri& uri)
{
    // Static, so that the returned reference stays valid after the call.
    static const std::string none;
    return isRestDpRequest(uri) ? uri.getParts()[pos_rest_dpID] : none;
}

std::string UriUtils::getFbDp(const Uri& uri)
{
    // A collection URI has no data-point id to name.
    if (!isDp(uri) || count(uri) < 6) return std::string();
    const Uri::Parts& parts = uri.getParts();
    // Keeps the keyword between the two ids: "/~/D/fb/F/cp/P/dat" gives "F/cp/P".
    return parts[pos_fbID] + "/" + parts[pos_dp] + "/" + parts[pos_dpID];
}

Uri UriUtils::cutToAbsolute(const Uri& uri, unsigned last)
{
    Uri out;
    const Uri::Parts& parts = uri.getParts();
    // The index last is included, so cutting at 3 keeps four segments. A shorter URI is copied
    // whole, without an error.
    for (size_t i = 0; i < parts.size() && i <= last; ++i) out.getParts().push_back(parts[i]);
    return out;
}

Uri UriUtils::cutToDocumentId(const Uri& uri)
{
    return cutToAbsolute(uri, pos_docID);
}

Uri UriUtils::cutToFbId(const Uri& uri)
{
    return cutToAbsolute(uri, pos_fbID);
}

Uri UriUtils::cutToDpId(const Uri& uri)
{
    return cutToAbsolute(uri, pos_dpID);
}

// The results below are built aside and moved into out at the end, so that
// out may be the source itself (or hold the texts passed in).
bool UriUtils::getSubPath(const Uri& uri, unsigned start, Uri& out)
{
    const Uri::Parts& parts = uri.getParts();
    Uri::Parts sub;
    // Equality is allowed and gives an empty path with success. Beyond that, begin() + start would
    // leave the vector, so nothing is copied and out ends up relative and empty.
    const bool ok = start <= parts.size();
    if (ok) sub.assign(parts.begin() + start, parts.end());
    out.setAbsolute(false);
    // The swap hands the finished segments over without copying them; the old ones of out are
    // freed with sub.
    out.getParts().swap(sub);
    return ok;
}

bool UriUtils::cutDocSubPath(const Uri& uri, const std::string& subPath, Uri& out)
{
    Uri::Parts rest;
    // A failure here still reaches the swap at the end, so out loses its former segments whenever
    // the result is false.
    bool ok = uri.isAbsolute() && !uri.isEmpty();
    if (ok) {
        Uri sub(subPath);
        const Uri::Parts& parts = uri.getParts();
        const Uri::Parts& subParts = sub.getParts();
        // Starts behind "~" and the document id, so pos - 2 is the matching index in subPath. For
        // "/~/D/fb/F/dp" and "fb/F", segments 2 and 3 are compared and "dp" is kept as the rest.
        for (size_t pos = 2; ok && pos < parts.size(); ++pos) {
            size_t offset = pos - 2;
            if (offset >= subParts.size())
                rest.push_back(parts[pos]);
            else if (parts[pos] != subParts[offset])
                ok = false;
        }
        if (!ok) rest.clear();
    }
    // Exchanges the segments alone; unlike getSubPath, this does not set the absolute flag of out.
    out.getParts().swap(rest);
    return ok;
}

void UriUtils::clearDelegate(Uri& uri)
{
    if (!isDelegate(uri)) return;
    Uri::Parts& parts = uri.getParts();
    // isDelegate has matched segment 2, so at least three segments exist and the range is valid.
    // "/~/D/delegate/x/y" becomes "/x/y".
    parts.erase(parts.begin(), parts.begin() + 3);
}

bool UriUtils::getTypeRequestByProgId(Uri& out, const std::string& typeName, const std::string& progId)
{
    // The segment carries the query as plain text: a name or id that holds query syntax
    // (or a "%", which the URI's own escaping would change) is refused, so that host-given
    // text cannot add or change parameters.
    static const char* const kQuerySyntax = "?&#%";
    // Both texts are checked before anything is built, so a refusal leaves out as it was. An empty
    // name or id passes.
    if (typeName.find_first_of(kQuerySyntax) != std::string::npos ||
        progId.find_first_of(kQuerySyntax) != std::string::npos) {
        // The excerpts are temporaries that live until the end of this statement, so their c_str
        // pointers are valid only within the call.
        Logger::warning("[UriUtils::getTypeRequestByProgId] refused: type name '%s' or program id '%s' holds '?', "
                        "'&', '#' or '%%'\n",
                        LogText::excerpt(typeName, 64).c_str(), LogText::excerpt(progId, 64).c_str());
        return false;
    }
    // Built before out is touched: the name may be one of out's own segments.
    Uri::Parts parts{str_tilde, str_type, str_dev, typeName + "?programId=" + progId + "&responseFormat=typeName"};
    // The query belongs to the fourth segment: "Motor" and "p1" make it
    // "Motor?programId=p1&responseFormat=typeName".
    out.getParts().swap(parts);
    return true;
}

} // namespace util
} // namespace kest

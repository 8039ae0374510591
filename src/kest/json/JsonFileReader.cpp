/*
 * Parses a JSON file straight from its stream into the caller's value and turns each way of
 * failing, from a missing file to an exception while parsing, into false plus a debug message.
 */
#include "kest/json/JsonFileReader.h"

#include "kest/base/Logger.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <exception>
#include <fstream>
#include <string>

namespace kest {
namespace json {

using base::Logger;

bool JsonFileReader::load(const char* path, Value& target)
{
    target.clear();
    // Starts as a failure, so an exception that skips the assignment below still ends in false.
    Parser::State state = Parser::Malformed;
    try {
        // A null path becomes an empty name, and binary mode hands the parser the bytes without
        // newline translation.
        std::ifstream in(path != nullptr ? path : "", std::ios::in | std::ios::binary);
        if (!in.is_open()) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[JsonFileReader::load] missing file '%s'\n", path != nullptr ? path : "");
            return false;
        }
        Parser parser(&target);
        state = parser.parse(in);
    } catch (const char* text) {
        Logger::debug("[JsonFileReader::load] exception caught: %s\n", text != nullptr ? text : "");
    } catch (const std::string& text) {
        Logger::debug("[JsonFileReader::load] exception caught: %s\n", text.c_str());
    } catch (const std::exception& e) {
        Logger::debug("[JsonFileReader::load] std-exception caught: %s\n", e.what());
    } catch (...) {
        Logger::debug("[JsonFileReader::load] unknown exception caught\n");
    }
    if (state == Parser::Done) return true;
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[JsonFileReader::load] failed to parse file\n");
    return false;
}

} // namespace json
} // namespace kest

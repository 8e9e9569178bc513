// Translation lookups per second. The search over the table text is the
// baseline for the index that translate() uses; both give the same text
// for every code and key. The table holds ten blocks, so the cost of the
// search grows with the block's place: English is first, Bulgarian last.

#include <vector>

#include <benchmark/benchmark.h>
#include <wx/arrstr.h> // for wxSplit

#include "Language.h"
#include "LanguageTable.h"

namespace {

struct Case {
    const char* code;
    const char* key;
};

// A key of the first block, the last key of the last block, a key of no
// block.
const Case kCases[] = {
    { "EN-US", "USE_MENU_ITEM" },
    { "BG-BG", "RDPMODE_MODE_LABEL" },
    { "BG-BG", "NO_SUCH_KEY" },
};

void setLabel(benchmark::State& state, const Case& c)
{
    state.SetLabel(wxString::Format("%s %s", c.code, c.key).utf8_string());
}

void BM_SearchLookup(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const wxString& text = languageTable().text();
    const wxString code = c.code;
    const wxString key = c.key;
    for (auto _ : state) {
        wxString result = LanguageTable::scan(text, code, key);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    setLabel(state, c);
}

void BM_IndexedLookup(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const LanguageTable& table = languageTable();
    const wxString code = c.code;
    const wxString key = c.key;
    for (auto _ : state) {
        wxString result = table.lookup(code, key);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    setLabel(state, c);
}

// translate() as callers use it: the index plus reading the current
// language under its lock.
void BM_Translate(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    setCurrentLanguage(c.code);
    const wxString key = c.key;
    for (auto _ : state) {
        wxString result = translate(key);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    setLabel(state, c);
    setCurrentLanguage("");
}

// What localising the main window's resources costs: every key of the
// table looked up under the last block's code.
std::vector<wxString> allKeys()
{
    std::vector<wxString> keys;
    const wxArrayString lines = wxSplit(languageTable().text(), '\n', '\0');
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i)
        keys.push_back(lines[i].BeforeFirst('\t'));
    return keys;
}

void BM_SearchAllKeys(benchmark::State& state)
{
    const std::vector<wxString> keys = allKeys();
    const wxString& text = languageTable().text();
    for (auto _ : state) {
        for (const wxString& key : keys) {
            wxString result = LanguageTable::scan(text, "BG-BG", key);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_IndexedAllKeys(benchmark::State& state)
{
    const std::vector<wxString> keys = allKeys();
    const LanguageTable& table = languageTable();
    for (auto _ : state) {
        for (const wxString& key : keys) {
            wxString result = table.lookup("BG-BG", key);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

BENCHMARK(BM_SearchLookup)->DenseRange(0, 2);
BENCHMARK(BM_IndexedLookup)->DenseRange(0, 2);
BENCHMARK(BM_Translate)->DenseRange(0, 2);
BENCHMARK(BM_SearchAllKeys);
BENCHMARK(BM_IndexedAllKeys);

} // namespace

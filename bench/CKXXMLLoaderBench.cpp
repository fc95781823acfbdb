// What the XML loader costs per byte on documents full of attributes: accepted ones (every element with the most
// attributes an element may hold) and refused ones (one element with ever more attributes). Both must take time
// in proportion to their size.

#include <string>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "Foundation/CKXXMLLoader.h"

namespace
{
std::string Attributes(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " attribute" + std::to_string(i) + "=\"v\"";
    return text;
}

// Elements of MAX_ELEMENT_ATTRIBUTES attributes each, about bytes long.
std::string FullElements(size_t bytes)
{
    std::string const element = "<e" + Attributes(CKXXMLLoader::MAX_ELEMENT_ATTRIBUTES) + "/>";
    std::string text = "<r>";
    while (text.size() + element.size() + 4 < bytes)
        text += element;
    return text + "</r>";
}

void Run(benchmark::State& state, std::string const& text, CKXXMLLoader::EKXResult expected)
{
    for (auto _ : state)
    {
        TiXmlDocument document;
        if (CKXXMLLoader::Parse(document, text) != expected)
            state.SkipWithError("unexpected result");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void AcceptedFullElements(benchmark::State& state)
{
    Run(state, FullElements(static_cast<size_t>(state.range(0))), CKXXMLLoader::KX_OK);
}
BENCHMARK(AcceptedFullElements)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN);

void RefusedOneElement(benchmark::State& state)
{
    Run(state, "<r" + Attributes(static_cast<int>(state.range(0))) + "/>", CKXXMLLoader::KX_TOO_MANY_ATTRIBUTES);
}
BENCHMARK(RefusedOneElement)->RangeMultiplier(4)->Range(1 << 10, 160 << 10)->Complexity(benchmark::oN);
} // namespace

// Writes the sample decks as PPTX files into the folder given as the only argument, for opening
// them in presentation programs or converting them to PDF by hand.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/sample_decks.h"

int main(int argc, char** argv) {
    using namespace quillary::slides;
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const writer_test::SampleDeck& deck : writer_test::sampleDecks()) {
        PPTXWriter writer(deck.presentation, PresentationFormat::pptx, {});
        const WriteResult result = writer.writePackage();
        const std::filesystem::path path = folder / (deck.name + ".pptx");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.data.data()), static_cast<std::streamsize>(result.data.size()));
        if (!out) {
            std::cerr << "cannot write " << path << '\n';
            return 1;
        }
        std::cout << path.string() << '\t' << deck.visibleSlides << " page(s)\n";
    }
    return 0;
}

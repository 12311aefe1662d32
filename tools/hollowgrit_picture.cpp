// hollowgrit-picture: draws the plug-in's editor without a window into a PNG file, at its
// default size with every parameter at its default and the meters at rest (the README's
// picture of the board).

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "command_line.h"
#include "output_file.h"

namespace
{
namespace tools = hollowgrit::tools;

// Also thrown as the error message when the argument count is wrong.
constexpr const char* usage = "usage: hollowgrit-picture OUT.png";
const std::string help = std::string(usage)
                         + "\n"
                           "\n"
                           "Draws the HOLLOWGRIT editor without a window, at its default size of 1000 x 800\n"
                           "pixels with every parameter at its default and the meters at rest, into a PNG file.\n"
                           "\n"
                           "  -h, --help   this help\n"
                           "\n"
                           "Bad input gives one line on standard error, exit status 2 and no output file.\n";

juce::Image drawEditor()
{
  DuskrowAudioProcessor processor;
  // The editor is declared after the processor, so it is destroyed first, while the processor it
  // was made from still exists.
  std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
  // The editor is shown without ever being added to the desktop, so no window opens.
  editor->setVisible(true);
  // Scale 1.0 gives the editor's own size in pixels; true includes its child components.
  return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
}

void writePng(const juce::Image& image, tools::PendingFile& file)
{
  juce::MemoryOutputStream stream;
  juce::PNGImageFormat png;
  // PNG is encoded into memory first, so a failed encoding throws before any byte reaches the
  // pending file.
  if (!png.writeImageToStream(image, stream))
    throw std::runtime_error("cannot write '" + file.target().string() + "'");
  file.write(stream.getData(), stream.getDataSize());
}

int run(const std::vector<std::string>& args)
{
  // Exactly one non-option argument is taken; a single option gets a message naming it, and any
  // other count gets the usage line.
  if (args.size() != 1 || tools::is_option(args.front()))
    throw std::invalid_argument(args.size() == 1 ? "unknown option '" + args.front() + "' (see --help)" : usage);
  const std::string& out = args.front();
  tools::check_output_path(out, {});
  tools::PendingFile file(out);
  // JUCE is initialised only after the path is checked, and before any component is built.
  const juce::ScopedJuceInitialiser_GUI juce;
  const juce::Image image = drawEditor();
  writePng(image, file);
  file.commit();
  std::cout << "wrote " << out << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  return tools::run_command("hollowgrit-picture", help, argc, argv, run);
}

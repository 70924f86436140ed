#include "app/jokes.h"

#include <random>

namespace skelvanto {

const std::vector<std::string>& all_jokes() {
    static const std::vector<std::string> jokes = {
        "The microrobot asked for a raise. The lab gave it a slightly thicker glass slide.",
        "Our tracking program followed the robot all afternoon. The robot has since complained "
        "about being followed.",
        "I wanted to tell a joke about a tiny robot, but you would need a microscope to see the "
        "punchline.",
        "The microscope asked for a day off to work on its focus. Nobody could see the problem.",
        "A pixel walked into a bar and asked for a drink. The bartender said: sorry, we only "
        "serve whole frames.",
        "Why is the centroid always so calm? It stays in the middle of everything.",
        "Our robot moved one micrometre in an hour. The lab calls it steady progress. The grant "
        "office calls it a concern.",
        "The magnet and the microrobot broke up. There was plenty of attraction but no sense of "
        "direction.",
        "Why did the video file need a holiday? It had too many unresolved frames.",
        "The student named the robot Deadline. It keeps getting closer but never quite arrives.",
        "The petri dish has stopped listening to gossip. Everything it hears just keeps growing.",
        "The frame rate and the shutter speed had a quarrel. Neither would give the other a "
        "second.",
        "The scale bar is proud of its work. It always measures up.",
        "The spreadsheet and the microscope became best friends. They were both into cells.",
        "The lab coat was made head of department. It had been covering for everyone for years.",
        "The robot tried stand-up comedy, but its timing was off by exactly one frame.",
        "The threshold never takes sides in an argument. It sees everything in black and white.",
        "The contour finder was lonely for years, until it met someone with just the right "
        "outline.",
        "The coffee machine is the most important instrument in the lab. Every experiment "
        "depends on its output.",
        "The centrifuge is great at settling arguments. It just spins them until everything "
        "sinks in.",
        "The oscilloscope went on holiday to get away from all the ups and downs.",
        "Why did the robot climb onto the microscope stage? It heard the magnification would "
        "take it to the next level.",
        "The mask asked the crop tool what it did for a living. The crop tool said: I cut to the "
        "chase.",
        "Two polygons met at a conference. They found they had several points in common.",
        "My microrobot refuses to drive in a straight line. I keep telling it that the shortest "
        "path is not a suggestion.",
        "The log file never takes part in the lab's arguments. It just writes everything down.",
        "The lab mouse asked the computer mouse where it lived. It said: on a pad, next to the "
        "keys.",
        "Our robot finished the maze in record time. To be fair, the maze was one pixel wide.",
        "The lab calendar is very optimistic. It says every experiment will be done next week, "
        "every week.",
        "The velocity plot felt low, until a friend reminded it that every dip comes before a "
        "peak.",
        "Why did the robot bring a map to the petri dish? It did not want to go around in "
        "circles again.",
        "The pipette was asked to summarise its career. It said it had always tried to make a "
        "small difference.",
        "The blurry photo wanted to be taken seriously, but nobody could make out its point.",
        "Why are microrobots such good listeners? Everything around them seems enormous, so they "
        "never interrupt.",
        "The robot and the dust particle had a race. The judges are still zooming in on the "
        "finish line.",
    };
    return jokes;
}

std::string random_joke() {
    static std::mt19937 engine{std::random_device{}()};
    const auto& jokes = all_jokes();
    std::uniform_int_distribution<std::size_t> pick(0, jokes.size() - 1);
    return jokes[pick(engine)];
}

}  // namespace skelvanto

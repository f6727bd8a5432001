#pragma once

#include "printerstatus.h"

#include <optional>

// Asks an ESC/POS receipt printer how it is, before a receipt goes out: online or offline
// (DLE EOT 1), why it is offline (DLE EOT 2, only asked when it is), and its roll paper
// (DLE EOT 4).
namespace PrinterStatusQuery {
// What is asked: everything above, or only DLE EOT 1 for the cash drawer's connector.
enum class Questions { All, DrawerOnly };


// descriptor: the printer's port, open for reading and writing, non-blocking. Whatever the
// printer sent before is discarded first; then one question at a time is asked, each answer
// awaited for at most Output::kStatusAnswerTimeout, and the questions stop at the first one
// left unanswered. Never waits longer than that per question.
PrinterStatus ask(int descriptor, Questions questions = Questions::All);

// True when byte has the fixed bits of an answer to DLE EOT (bit 1 and bit 4 set, bit 0 and
// bit 7 clear); anything else the printer sends is no answer.
bool isAnswer(unsigned char byte);

} // namespace PrinterStatusQuery

#pragma once

#include <QString>

// Dictated text added to the text already there: directly after white space,
// else after one space. The dictated text is taken as it comes.
QString appendingDictation(const QString& text, const QString& dictated);

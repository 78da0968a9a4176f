/*
 * Checks that a new processor exposes five parameters and reports the name Vantrope.
 */
#include <gtest/gtest.h>

#include "processor/QBVantropeAudioProcessor.h"

TEST (Processor, ConstructsWithFiveParameters)
{
    QBVantropeAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 5);
    EXPECT_EQ (processor.getName(), "Vantrope");
}

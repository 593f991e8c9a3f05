#pragma once

// The LED and buzzer indication kinds of the service clients. The outlet side passes them on
// as plain numbers and never interprets them, so only the type is declared here.
enum IndicationType : int;

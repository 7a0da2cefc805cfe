# The entry script is a random stream of the language's own words and punctuation (fixed seed):
# it gets further into the parser than random bytes before it fails.
import random

words = ["if", "else", "while", "for", "function", "class", "namespace", "return", "monitor",
         "handle", "new", "array", "number", "string", "object", "x", "Engine", ".", "printLine",
         "(", ")", "{", "}", "[", "]", ";", ",", "=", "+", "==", "\"text\"", "1", "2.5", "!", "?", ":"]
generator = random.Random(11)
with open("Main.fe", "w") as f:
    f.write("".join(generator.choice(words) + generator.choice(" \n") for _ in range(3000)))

# help2man makes each row of the button table a tagged paragraph: one wide enough for the
# longest name keeps every row on one line.
/^\.TP$/{
N
s/^\.TP\nBtn_/.TP 10\nBtn_/
}

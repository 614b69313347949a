# Byte strings and one-byte characters.
from harness import bad, table

CASES = table("strings", [
    ('(string-length "") (string-length "a\\nb") (string-length "h\xe9")', "0\n3\n2\n"),
    ('(string-ref "abc" 1) (string-ref "abc" 0) (char? (string-ref "abc" 2))', '"b"\n"a"\n#t\n'),
    ('(eqv? (string-ref "a" 0) (string-ref "a" 0))', "#f\n"),
    ('(string-append "ab" "cd") (string-append "" "") (string-append "a" "b" "c")',
     '"abcd"\n""\n"ab"\n'),
    ('(define s "x") (eqv? (string-append s "") s) (string=? (string-append s "") s)', "#f\n#t\n"),
    ('(string=? "abc" "abc") (string=? "" "") (string=? "abc" "abd") (string=? "a" "ab")',
     "#t\n#t\n#f\n#f\n"),
    ("(number->string 0) (number->string -42) (number->string 1152921504606846975)"
     " (number->string -1152921504606846976)",
     '"0"\n"-42"\n"1152921504606846975"\n"-1152921504606846976"\n'),
    # Digits go two at a time: every count of them, odd and even (nineteen above).
    ("(define l '(1 -12 123 -1234 12345 -123456 1234567 -12345678 123456789 -1234567890 12345678901 -123456789012 1234567890123 -12345678901234 123456789012345 -1234567890123456 12345678901234567 -123456789012345678)) (display l) (newline) (map number->string l)",
     '(1 -12 123 -1234 12345 -123456 1234567 -12345678 123456789 -1234567890 12345678901 -123456789012 1234567890123 -12345678901234 123456789012345 -1234567890123456 12345678901234567 -123456789012345678)\n("1" "-12" "123" "-1234" "12345" "-123456" "1234567" "-12345678" "123456789" "-1234567890" "12345678901" "-123456789012" "1234567890123" "-12345678901234" "123456789012345" "-1234567890123456" "12345678901234567" "-123456789012345678")\n'),
    ('(string->number "123") (string->number "-17") (string->number "007")'
     ' (string->number "") (string->number "-") (string->number "-0")',
     "123\n-17\n7\n0\n0\n0\n"),
    ('(string->number "+5") (string->number " 5") (string->number "1.5")'
     ' (string->number "5 ") (string->number "--5") (string->number "1-")',
     "#f\n#f\n#f\n#f\n#f\n#f\n"),
    # 2^60 and 10^19 wrap into 61 bits as arithmetic does
    ('(string->number "1152921504606846976") (string->number "-1152921504606846976")'
     ' (string->number "10000000000000000000")',
     "-1152921504606846976\n-1152921504606846976\n776627963145224192\n"),
    ('(char->integer "A") (char->integer "Abc") (char->integer (integer->char 200))',
     "65\n65\n200\n"),
    ('(integer->char 321) (char->integer (integer->char -1)) (char->integer (integer->char 0))',
     '"A"\n255\n0\n'),
    ('(char-alphabetic? "z") (char-alphabetic? "A") (char-alphabetic? "1") (char-alphabetic? "[")'
     ' (char-alphabetic? "@") (char-alphabetic? (integer->char 233))',
     "#t\n#t\n#f\n#f\n#f\n#f\n"),
    ('(char-numeric? "7") (char-numeric? "0") (char-numeric? "a") (char-numeric? "/")'
     ' (char-numeric? ":")',
     "#t\n#t\n#f\n#f\n#f\n"),
    ('(char? "a") (char? "ab") (char? "") (char? 65) (string? "a") (string? "") (string? \'a)',
     "#t\n#f\n#f\n#f\n#t\n#t\n#f\n"),
    ('(substring "hello" 1 3) (substring "hello" 2 2) (substring "hello" 0 5) (substring "" 0 0)',
     '"el"\n""\n"hello"\n""\n'),
    # a result too large for one heap chunk gets a mapping of its own
    ("(define (grow s n) (if (= n 0) s (grow (string-append s s) (- n 1))))"
     ' (define big (grow "ab" 25)) (string-length big) (substring big 67108860 67108864)'
     ' (string-length (string-append big "!"))',
     '67108864\n"abab"\n67108865\n'),
])

CASES += table("strings errors", [
    ("(string-length 5)", "", bad("string-length"), 1),
    ("(string-length)", "", bad("string-length"), 1),
    ('(string-ref "abc" 3)', "", bad("string-ref"), 1),
    ('(string-ref "abc" -1)', "", bad("string-ref"), 1),
    ('(string-ref "" 0)', "", bad("string-ref"), 1),
    ("(string-ref 'abc 0)", "", bad("string-ref"), 1),
    ('(string-append "a")', "", bad("string-append"), 1),
    ('(string-append "a" 1)', "", bad("string-append"), 1),
    ('(string=? "a" \'a)', "", bad("string=?"), 1),
    ('(number->string "1")', "", bad("number->string"), 1),
    ("(string->number 12)", "", bad("string->number"), 1),
    ('(char->integer "")', "", bad("char->integer"), 1),
    ("(char->integer 65)", "", bad("char->integer"), 1),
    ('(char-alphabetic? "")', "", bad("char-alphabetic?"), 1),
    ('(char-numeric? "")', "", bad("char-numeric?"), 1),
    ("(integer->char \"A\")", "", bad("integer->char"), 1),
    ('(substring "hello" 3 2)', "", bad("substring"), 1),
    ('(substring "hello" -1 2)', "", bad("substring"), 1),
    ('(substring "hello" 0 6)', "", bad("substring"), 1),
    ('(substring "hello" 1)', "", bad("substring"), 1),
])

# Splits text into lower-case words and counts them with an association
# list. "assoc" compares strings by identity, so each word is first
# replaced by the one String kept for its text.
WORD_COUNT = """
(define (iota n) (let loop ((i (- n 1)) (acc '())) (if (< i 0) acc (loop (- i 1) (cons i acc)))))
(define (lower c)
  (let ((n (char->integer c)))
    (if (and (>= n 65) (<= n 90)) (integer->char (+ n 32)) c)))
(define (downcase w)
  (fold-left string-append "" (map (lambda (i) (lower (string-ref w i))) (iota (string-length w)))))
(define (words text)
  (let loop ((i 0) (start 0) (acc '()))
    (define (cut) (if (< start i) (cons (downcase (substring text start i)) acc) acc))
    (cond ((= i (string-length text)) (reverse (cut)))
          ((char-alphabetic? (string-ref text i)) (loop (+ i 1) start acc))
          (else (loop (+ i 1) (+ i 1) (cut))))))
(define known '())
(define (find-text w l) (cond ((null? l) #f) ((string=? w (car l)) (car l)) (else (find-text w (cdr l)))))
(define (intern w) (or (find-text w known) (begin (set! known (cons w known)) w)))
(define (count ws table)
  (if (null? ws) table
      (let ((entry (assoc (car ws) table)))
        (count (cdr ws)
               (if entry
                   (map (lambda (e) (if (eqv? e entry) (cons (car e) (+ (cdr e) 1)) e)) table)
                   (append table (list (cons (car ws) 1))))))))
(define ws (map intern (words "The cat saw the dog; the DOG saw 2 cats.")))
ws
(count ws '())
(filter (lambda (e) (> (cdr e) 1)) (count ws '()))
(count (words "a A a") '())
"""

CASES += table("strings program", [
    (WORD_COUNT,
     '("the" "cat" "saw" "the" "dog" "the" "dog" "saw" "cats")\n'
     '(("the" . 3) ("cat" . 1) ("saw" . 2) ("dog" . 2) ("cats" . 1))\n'
     '(("the" . 3) ("saw" . 2) ("dog" . 2))\n'
     '(("a" . 1) ("a" . 1) ("a" . 1))\n'),
])

"""One reader per tool: what valgrind memcheck, the sanitizers and the
compiler said about a version, read once into `ToolRecord`s that every tool
(the checker, the gallery, the step page) takes.

    from teach.readers.valgrind import memcheck_xml
    records = memcheck_xml(xml_text)
"""
